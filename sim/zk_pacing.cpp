#include "zk_pacing.h"

namespace varnel::sim::zk {
namespace {

// The presets docs/simulator.md describes.
bool Preset(const std::string& name, ZkPacing& p) {
    if (name == "fast") {
        p = ZkPacing{};
    } else if (name == "paced") {
        // One packet per read for clients that take a packet per socket read.
        p = ZkPacing{};
        p.dataPacketBytes = 1024;
        p.packetGapUs = 1000;
    } else if (name == "realistic") {
        // As captured terminals send a buffer: 1,016-byte CMD_DATA packets
        // (1,008 data bytes) in segments of a few hundred bytes.
        p = ZkPacing{};
        p.dataPacketBytes = 1008;
        p.packetGapUs = 300;
        p.segmentBytes = 376;
        p.segmentGapUs = 100;
        p.sessionCounter = true;
        p.connectTrailingByte = true;
    } else if (name == "segmented") {
        // Every packet in small pieces, whatever its size.
        p = ZkPacing{};
        p.segmentBytes = 64;
        p.segmentGapUs = 20;
    } else {
        return false;
    }
    return true;
}

bool ReadNumber(const std::string& text, long long lo, long long hi, long long& out) {
    if (text.empty() || text.size() > 9) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

bool ParsePacing(const std::vector<std::pair<std::string, std::string>>& options, ZkPacing& pacing,
                 std::string& error) {
    for (const auto& [name, value] : options) {
        if (value.empty() && Preset(name, pacing)) continue;
        long long v = 0;
        bool ok = true;
        if (name == "data_packet_bytes") {
            ok = ReadNumber(value, 1, 65472, v);
            if (ok) pacing.dataPacketBytes = static_cast<size_t>(v);
        } else if (name == "packet_gap_us") {
            ok = ReadNumber(value, 0, 10000000, v);
            if (ok) pacing.packetGapUs = static_cast<int>(v);
        } else if (name == "segment_bytes") {
            ok = ReadNumber(value, 0, 65544, v);
            if (ok) pacing.segmentBytes = static_cast<size_t>(v);
        } else if (name == "segment_gap_us") {
            ok = ReadNumber(value, 0, 10000000, v);
            if (ok) pacing.segmentGapUs = static_cast<int>(v);
        } else if (name == "session_counter") {
            ok = ReadNumber(value, 0, 1, v);
            if (ok) pacing.sessionCounter = v == 1;
        } else if (name == "connect_trailing_byte") {
            ok = ReadNumber(value, 0, 1, v);
            if (ok) pacing.connectTrailingByte = v == 1;
        } else {
            error = "unknown pacing setting or preset '" + name + "' (presets: fast, paced, realistic, segmented)";
            return false;
        }
        if (!ok) {
            error = "bad value for pacing setting '" + name + "': '" + value + "'";
            return false;
        }
    }
    return true;
}

}  // namespace varnel::sim::zk

#include "zk_faults.h"

#include "zk_wire.h"

namespace varnel::sim::zk {
namespace {

bool ParseCount(const std::string& text, int64_t max, int64_t& out) {
    if (text.empty() || text.size() > 12) return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    out = v;
    return true;
}

}  // namespace

bool ParseFaults(const std::vector<std::pair<std::string, std::string>>& options, ZkFaults& f,
                 std::string& error) {
    for (const auto& [name, value] : options) {
        const std::string what = "--fault " + name + "=" + value + ": ";
        auto commandInto = [&](std::set<uint16_t>& into) {
            auto code = ParseCommand(value);
            if (!code) {
                error = what + "not a command code or name";
                return false;
            }
            into.insert(*code);
            return true;
        };
        auto countInto = [&](int64_t min, int64_t max, int64_t& into) {
            if (!ParseCount(value, max, into) || into < min) {
                error = what + "not a whole number from " + std::to_string(min) + " to " + std::to_string(max);
                return false;
            }
            return true;
        };
        bool ok = false;
        if (name == "drop_after_bytes") {
            ok = countInto(0, int64_t{1} << 40, f.dropAfterBytes);
        } else if (name == "drop_at_command") {
            ok = commandInto(f.dropAt);
        } else if (name == "drop_at_chunk") {
            ok = countInto(1, int64_t{1} << 40, f.dropAtChunk);
        } else if (name == "corrupt_checksum_at_command") {
            ok = commandInto(f.corruptAt);
        } else if (name == "corrupt_checksum_packet") {
            ok = countInto(1, int64_t{1} << 40, f.corruptPacket);
        } else if (name == "delay_ms") {
            int64_t ms = 0;
            ok = countInto(0, 600000, ms);
            f.delayMs = static_cast<int>(ms);
        } else if (name == "drip_ms") {
            int64_t ms = 0;
            ok = countInto(0, 60000, ms);
            f.dripMs = static_cast<int>(ms);
        } else if (name == "drip_bytes") {
            ok = countInto(0, 65472, f.dripBytes);
        } else if (name == "error_at_command") {
            ok = commandInto(f.errorAt);
        } else if (name == "silent_at_command") {
            ok = commandInto(f.silentAt);
        } else if (name == "slow_at_command") {
            ok = commandInto(f.slowAt);
        } else if (name == "gone_at_command") {
            ok = commandInto(f.goneAt);
        } else if (name == "slow_ms") {
            int64_t ms = 0;
            ok = countInto(0, 600000, ms);
            f.slowMs = static_cast<int>(ms);
        } else if (name == "fault_link") {
            ok = value == "tcp" || value == "udp";
            if (ok) f.link = value;
            if (!ok) error = what + "not tcp or udp";
        } else {
            error = what + "unknown fault (see docs/simulator.md)";
            return false;
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace varnel::sim::zk

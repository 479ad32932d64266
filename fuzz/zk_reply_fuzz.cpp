// libFuzzer target: a terminal's side of a log download as the client parses
// it. The input is a byte stream of framed packets: the first answers
// CMD_DATA_WRRQ, the rest fill chunks; the assembled buffer is then checked
// and every record decoded in both layouts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/zk/zk_protocol.h"

using namespace varnel::zk;

namespace {

// Next packet of the stream, or false at its end or on a bad frame.
bool NextPacket(const uint8_t*& p, size_t& left, Packet& out) {
    if (left < kFramePrefixSize) return false;
    uint32_t size = 0;
    if (ParseFramePrefix(p, size) != 0) return false;
    if (left - kFramePrefixSize < size) return false;
    const uint8_t* packet = p + kFramePrefixSize;
    p += kFramePrefixSize + size;
    left -= kFramePrefixSize + size;
    return ParsePacket(packet, size, out) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    size_t left = size;
    Packet first;
    if (!NextPacket(p, left, first)) return 0;

    std::string value;
    ParseOptionReply(first, "~Platform", value);

    // A small bound keeps the fuzzer's memory flat; the real one is 64 MiB.
    BulkAnnouncement announced;
    if (ParseBulkAnnouncement(first, 1u << 20, announced) != 0) return 0;
    std::vector<uint8_t> buffer;
    if (announced.inlineData) {
        buffer.assign(announced.data, announced.data + announced.total);
    } else {
        buffer.resize(announced.total);
        ChunkAssembler assembler;
        constexpr uint32_t kChunk = 4096;
        // Each chunk is asked for with a request of its own reply number, as
        // the client does; packets outside the exchange are passed over.
        uint16_t replyNo = first.reply;
        for (uint32_t offset = 0; offset < announced.total;) {
            const uint32_t length = announced.total - offset < kChunk ? announced.total - offset : kChunk;
            assembler.Start(buffer.data() + offset, length, ++replyNo);
            ChunkAssembler::Step step = ChunkAssembler::Step::kMore;
            Packet packet;
            while (step == ChunkAssembler::Step::kMore && NextPacket(p, left, packet))
                if (assembler.Accepts(packet)) step = assembler.Feed(packet);
            if (step != ChunkAssembler::Step::kDone) return 0;
            offset += length;
        }
    }
    for (RecordLayout layout : {RecordLayout::kTft40, RecordLayout::kLcd16}) {
        size_t count = 0;
        if (CheckLogBuffer(buffer.data(), buffer.size(), layout, count) != 0) continue;
        for (size_t i = 0; i < count; ++i) {
            PunchRecord r;
            DecodeRecord(layout, buffer.data() + 4 + i * RecordSize(layout), r);
            int y, mo, d, h, mi, s;
            DecodeTime(r.time, y, mo, d, h, mi, s);
            if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) __builtin_trap();
        }
    }
    return 0;
}

// What real terminals put on the wire that a strict reading would refuse:
// the communication key proof of CMD_AUTH, and the data packets of a chunk
// that carry a packet counter where the session id belongs.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "sdk/zk/zk_protocol.h"

using namespace varnel::zk;

namespace {

std::string Hex(const uint8_t* b, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

}  // namespace

TEST(ZkCommKey, ScrambledAsThePublicDescriptionGivesIt) {
    // Worked by hand from the description's steps (bits reversed, session
    // added, bytes masked with "ZKSO", halves swapped, tick mask with the
    // tick in byte 2). 12345 = bits 0,3,4,5,12,13 -> reversed 0x9C0C0000
    // -> 00 00 0c 9c ^ "ZKSO" = 5a 4b 5f d3 -> swapped 5f d3 5a 4b -> ^ 0x32.
    struct Case {
        uint32_t key;
        uint16_t session;
        uint8_t ticks;
        const char* bytes;
    };
    const Case cases[] = {
        {0, 0, 50, "61 7d 32 79"},
        {1, 0, 50, "61 fd 32 79"},
        {12345, 0, 50, "6d e1 32 79"},
        {12345, 0x1a2b, 50, "6d e1 32 63"},       // the session reaches the low bytes only
        {123456, 65535, 50, "29 7f 32 06"},       // a carry out of the low half
        {999999, 1, 50, "23 81 32 89"},
        {0xFFFFFFFFu, 0xFFFF, 50, "61 7d 32 86"},  // the sum wraps at 32 bits
        {1, 1, 0, "53 cf 00 4b"},                  // tick 0 leaves the masked bytes bare
    };
    for (const auto& c : cases) {
        uint8_t out[4];
        MakeCommKey(c.key, c.session, c.ticks, out);
        EXPECT_EQ(Hex(out, 4), c.bytes) << "key " << c.key << " session " << c.session;
    }
}

namespace {

std::vector<uint8_t> Wire(uint16_t command, uint16_t session, uint16_t reply, std::vector<uint8_t> data) {
    std::vector<uint8_t> out;
    BuildPacket(out, false, command, session, reply, data.data(), data.size());
    return out;
}

varnel::zk::Packet Parse(const std::vector<uint8_t>& bytes) {
    static std::deque<std::vector<uint8_t>> kept;
    const auto& held = kept.emplace_back(bytes);
    varnel::zk::Packet p;
    EXPECT_EQ(ParsePacket(held.data(), held.size(), p), 0);
    return p;
}

std::vector<uint8_t> Prepare(uint32_t n, uint16_t session, uint16_t reply) {
    std::vector<uint8_t> d(8, 0);
    PutU32(d.data(), n);
    return Wire(cmd::kPrepareData, session, reply, d);
}

}  // namespace

TEST(ZkTransferHabits, DataPacketsAreTakenByTheirPlaceNotTheirSessionField) {
    constexpr uint16_t kAsked = 7;
    const auto data = [](uint16_t session, uint16_t reply) { return Wire(cmd::kData, session, reply, {1, 2, 3}); };
    struct Step {
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        ChunkAssembler::Step last;
    };
    const Case cases[] = {
        {"counter in the session field, reply number kept",
         {{Prepare(6, 0x5511, kAsked), true},
          {data(0, kAsked), true},
          {data(1, kAsked), true},
          {Wire(ack::kOk, 0x5511, kAsked, {}), true}},
         ChunkAssembler::Step::kDone},
        {"reply number not kept in the data packets",
         {{Prepare(6, 0, 0), true}, {data(0, 0), true}, {data(1, 0), true}, {Wire(ack::kOk, 0, 0, {}), true}},
         ChunkAssembler::Step::kDone},
        {"reply number not kept, acknowledgement with ours",
         {{Prepare(6, 0, 0), true}, {data(0, 1), true}, {data(1, 2), true}, {Wire(ack::kOk, 0x5511, kAsked, {}), true}},
         ChunkAssembler::Step::kDone},
        {"late answers to an earlier request are passed over",
         {{Wire(ack::kOk, 0x5511, kAsked - 1, {}), false},
          {data(0, kAsked), false},  // nothing prepared yet: not this chunk's
          {Prepare(6, 0x5511, kAsked), true},
          {data(0, kAsked - 1), false},  // the terminal keeps the number: another exchange's data
          {data(0, kAsked), true},
          {Wire(ack::kError, 0x5511, kAsked - 1, {}), false},
          {data(1, kAsked), true},
          {Wire(ack::kOk, 0x5511, kAsked, {}), true}},
         ChunkAssembler::Step::kDone},
        {"a second prepare is not taken",
         {{Prepare(6, 1, kAsked), true}, {Prepare(6, 2, kAsked), false}, {data(0, kAsked), true}},
         ChunkAssembler::Step::kMore},
        {"before the last byte only our number ends it, and short is short",
         {{Prepare(6, 0, 0), true}, {data(0, 0), true}, {Wire(ack::kOk, 0, 0, {}), false},
          {Wire(ack::kOk, 0, kAsked, {}), true}},
         ChunkAssembler::Step::kFailed},
    };
    for (const auto& c : cases) {
        uint8_t dest[6] = {};
        ChunkAssembler a;
        a.Start(dest, sizeof dest, kAsked);
        ChunkAssembler::Step step = ChunkAssembler::Step::kMore;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const auto p = Parse(c.steps[i].bytes);
            ASSERT_EQ(a.Accepts(p), c.steps[i].accepted) << c.name << ", packet " << i;
            if (c.steps[i].accepted) step = a.Feed(p);
        }
        EXPECT_EQ(step, c.last) << c.name;
    }
}

TEST(ZkTransferHabits, StrayBytesBeforeAFrameAreToldApartFromABadFrame) {
    const uint8_t good[8] = {0x50, 0x50, 0x82, 0x7d, 9, 0, 0, 0};
    const uint8_t shifted[8] = {0x00, 0x50, 0x50, 0x82, 0x7d, 8, 0, 0};
    EXPECT_TRUE(HasFrameMagic(good));
    EXPECT_FALSE(HasFrameMagic(shifted));
    uint32_t size = 0;
    EXPECT_EQ(ParseFramePrefix(good, size), 0);
    EXPECT_EQ(size, 9u);
}

// The ZK packet layer on byte buffers: checksum, framing, time values, both
// record layouts, log-buffer checks and chunk reassembly.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "sdk/zk/zk_protocol.h"
#include "app/config.h"
#include "sdk/zk/zk_settings.h"
#include "support/temp_folder.h"

using namespace varnel::zk;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

std::vector<uint8_t> MakePacket(uint16_t command, uint16_t reply, const std::vector<uint8_t>& data,
                                bool framed = false) {
    std::vector<uint8_t> out;
    BuildPacket(out, framed, command, 0x1234, reply, data.data(), data.size());
    return out;
}

// Parsed packets point into their bytes; keep those for the whole test run.
Packet Parse(const std::vector<uint8_t>& bytes) {
    static std::deque<std::vector<uint8_t>> kept;
    const auto& held = kept.emplace_back(bytes);
    Packet p;
    EXPECT_EQ(ParsePacket(held.data(), held.size(), p), 0);
    return p;
}

}  // namespace

TEST(ZkPacket, ConnectRequestHasTheWellKnownBytes) {
    // The first packet every client sends: command 1000, session 0, reply 0.
    std::vector<uint8_t> out;
    BuildPacket(out, true, cmd::kConnect, 0, 0, nullptr, 0);
    EXPECT_EQ(out, Bytes({0x50, 0x50, 0x82, 0x7d, 8, 0, 0, 0, 0xe8, 0x03, 0x17, 0xfc, 0, 0, 0, 0}));
}

TEST(ZkPacket, EverySingleByteChangeIsCaughtByTheChecksum) {
    // Odd length and large words exercise the carry folding and the last byte.
    for (const auto& data : {Bytes({}), Bytes({0xff}), Bytes({0xff, 0xff, 0xff, 0xff, 0xfe}),
                             Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}) {
        const auto packet = MakePacket(0xFFFF, 0xFFFE, data);
        const Packet p = Parse(packet);
        EXPECT_EQ(p.command, 0xFFFF);
        EXPECT_EQ(p.session, 0x1234);
        EXPECT_EQ(p.reply, 0xFFFE);
        ASSERT_EQ(p.size, data.size());
        EXPECT_TRUE(data.empty() || std::memcmp(p.data, data.data(), data.size()) == 0);
        for (size_t i = 0; i < packet.size(); ++i) {
            for (uint8_t flip : {0x01, 0x80, 0xff}) {
                auto bad = packet;
                bad[i] ^= flip;
                Packet q;
                EXPECT_EQ(ParsePacket(bad.data(), bad.size(), q), err::kBadFrame) << "byte " << i;
            }
        }
    }
    Packet p;
    const auto shortPacket = Bytes({0xe8, 0x03, 0x17, 0xfc, 0, 0, 0});
    EXPECT_EQ(ParsePacket(shortPacket.data(), shortPacket.size(), p), err::kBadFrame);
}

TEST(ZkPacket, FramePrefixIsCheckedBeforeAnythingIsRead) {
    struct Case {
        std::vector<uint8_t> prefix;
        int32_t rc;
        uint32_t size;
    };
    const Case cases[] = {
        {Bytes({0x50, 0x50, 0x82, 0x7d, 8, 0, 0, 0}), 0, 8},
        {Bytes({0x50, 0x50, 0x82, 0x7d, 0, 0, 0x10, 0}), 0, 1u << 20},  // the largest allowed
        {Bytes({0x50, 0x50, 0x82, 0x7d, 1, 0, 0x10, 0}), err::kBadFrame, 0},
        {Bytes({0x50, 0x50, 0x82, 0x7d, 7, 0, 0, 0}), err::kBadFrame, 0},
        {Bytes({0x50, 0x50, 0x82, 0x7d, 0xff, 0xff, 0xff, 0xff}), err::kBadFrame, 0},
        {Bytes({0x50, 0x50, 0x82, 0x7e, 8, 0, 0, 0}), err::kBadFrame, 0},
    };
    for (const auto& c : cases) {
        uint32_t size = 0;
        EXPECT_EQ(ParseFramePrefix(c.prefix.data(), size), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST(ZkPacket, TimeValuesMatchTheTerminalsEncoding) {
    struct Case {
        int y, mo, d, h, mi, s;
        uint32_t t;
    };
    const Case cases[] = {
        {2000, 1, 1, 0, 0, 0, 0},
        {2000, 1, 1, 0, 0, 1, 1},
        {2000, 1, 2, 0, 0, 0, 86400},
        {2000, 2, 1, 0, 0, 0, 31 * 86400},
        {2012, 3, 5, 8, 7, 9, 391421229},
        {2099, 12, 31, 23, 59, 59, (((99u * 12 + 11) * 31 + 30) * 86400) + 86399},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.t);
        int y, mo, d, h, mi, s;
        DecodeTime(c.t, y, mo, d, h, mi, s);
        EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s}));
    }
}

TEST(ZkRecords, TftRecordFieldsSitAtTheirOffsets) {
    std::vector<uint8_t> rec(40, 0);
    PutU16(rec.data(), 7);
    std::memcpy(rec.data() + 2, "000123", 6);
    rec[26] = 15;                      // verify
    PutU32(rec.data() + 27, 391421229);  // 2012-03-05 08:07:09
    rec[31] = 5;                       // state
    PutU32(rec.data() + 32, 999);      // work code
    PunchRecord r;
    DecodeRecord(RecordLayout::kTft40, rec.data(), r);
    EXPECT_STREQ(r.text, "000123");
    EXPECT_EQ(r.number, 123);
    EXPECT_EQ(r.verify, 15);
    EXPECT_EQ(r.state, 5);
    EXPECT_EQ(r.time, 391421229u);
    EXPECT_EQ(r.workCode, 999u);

    // A full 24-character enrollment without a NUL stays within its field.
    std::memset(rec.data() + 2, 'A', 24);
    DecodeRecord(RecordLayout::kTft40, rec.data(), r);
    EXPECT_EQ(std::string(r.text), std::string(24, 'A'));
    EXPECT_EQ(r.number, -1);
    EXPECT_EQ(r.verify, 15);
}

TEST(ZkRecords, LcdRecordFieldsSitAtTheirOffsets) {
    std::vector<uint8_t> rec(16, 0);
    PutU32(rec.data(), 4000000000u);
    PutU32(rec.data() + 4, 391421229);
    rec[8] = 1;
    rec[9] = 4;
    PutU16(rec.data() + 10, 77);
    PutU32(rec.data() + 12, 123456);
    PunchRecord r;
    DecodeRecord(RecordLayout::kLcd16, rec.data(), r);
    EXPECT_STREQ(r.text, "4000000000");
    EXPECT_EQ(r.verify, 1);
    EXPECT_EQ(r.state, 4);
    EXPECT_EQ(r.reserved, 77);
    EXPECT_EQ(r.workCode, 123456u);
    EXPECT_EQ(r.time, 391421229u);
    PutU32(rec.data(), 0);
    DecodeRecord(RecordLayout::kLcd16, rec.data(), r);
    EXPECT_STREQ(r.text, "0");
    EXPECT_EQ(r.number, 0);
}

TEST(ZkRecords, LogBufferMustHoldExactlyWhatItsHeaderSays) {
    auto buffer = [](uint32_t header, size_t records) {
        std::vector<uint8_t> b(4 + records, 0);
        PutU32(b.data(), header);
        return b;
    };
    struct Case {
        std::vector<uint8_t> bytes;
        RecordLayout layout;
        int32_t rc;
        size_t count;
    };
    const Case cases[] = {
        {{}, RecordLayout::kTft40, 0, 0},
        {buffer(0, 0), RecordLayout::kLcd16, 0, 0},
        {buffer(80, 80), RecordLayout::kTft40, 0, 2},
        {buffer(80, 80), RecordLayout::kLcd16, 0, 5},
        {buffer(48, 48), RecordLayout::kTft40, err::kBadData, 0},  // not whole records
        {buffer(80, 40), RecordLayout::kTft40, err::kBadData, 0},  // header promises more
        {buffer(40, 80), RecordLayout::kTft40, err::kBadData, 0},  // trailing bytes
        {Bytes({0, 0, 0}), RecordLayout::kTft40, err::kBadData, 0},
    };
    for (const auto& c : cases) {
        size_t count = 99;
        EXPECT_EQ(CheckLogBuffer(c.bytes.data(), c.bytes.size(), c.layout, count), c.rc);
        EXPECT_EQ(count, c.count);
    }
}

TEST(ZkTransfer, ChunkIsDoneOnlyWhenEveryAnnouncedByteArrived) {
    const auto prepare = [](uint32_t n) {
        std::vector<uint8_t> d(4);
        PutU32(d.data(), n);
        return MakePacket(cmd::kPrepareData, 1, d);
    };
    const auto data = MakePacket(cmd::kData, 1, Bytes({1, 2, 3}));
    const auto ok = MakePacket(ack::kOk, 1, {});
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> packets;
        ChunkAssembler::Step last;
        int32_t error;
    };
    const Case cases[] = {
        {"whole", {prepare(6), data, data, ok}, ChunkAssembler::Step::kDone, 0},
        {"short", {prepare(6), data, ok}, ChunkAssembler::Step::kFailed, err::kBadData},
        {"overrun", {prepare(6), data, data, data}, ChunkAssembler::Step::kFailed, err::kBadData},
        {"data before prepare", {data}, ChunkAssembler::Step::kFailed, err::kBadData},
        {"wrong size prepared", {prepare(5)}, ChunkAssembler::Step::kFailed, err::kBadData},
        {"prepared twice", {prepare(6), prepare(6)}, ChunkAssembler::Step::kFailed, err::kBadData},
        {"terminal error", {prepare(6), MakePacket(ack::kError, 1, {})}, ChunkAssembler::Step::kFailed,
         err::kRefused},
    };
    for (const auto& c : cases) {
        uint8_t dest[8] = {0, 0, 0, 0, 0, 0, 0xAA, 0xAA};
        ChunkAssembler a;
        a.Start(dest, 6, 1);
        ChunkAssembler::Step step = ChunkAssembler::Step::kMore;
        for (const auto& bytes : c.packets) step = a.Feed(Parse(bytes));
        EXPECT_EQ(step, c.last) << c.name;
        EXPECT_EQ(a.error(), c.error) << c.name;
        // Never a byte past the chunk.
        EXPECT_EQ(dest[6], 0xAA) << c.name;
        if (c.last == ChunkAssembler::Step::kDone) {
            EXPECT_EQ(std::vector<uint8_t>(dest, dest + 6), Bytes({1, 2, 3, 1, 2, 3}));
        }
    }
}

TEST(ZkTransfer, AnnouncedSizesAreBoundedAndRepliesMapToCodes) {
    std::vector<uint8_t> d(9, 0);
    PutU32(d.data() + 1, 1000);
    BulkAnnouncement a;
    EXPECT_EQ(ParseBulkAnnouncement(Parse(MakePacket(ack::kOk, 1, d)), 1000, a), 0);
    EXPECT_FALSE(a.inlineData);
    EXPECT_EQ(a.total, 1000u);
    EXPECT_EQ(ParseBulkAnnouncement(Parse(MakePacket(ack::kOk, 1, d)), 999, a), err::kTooLarge);
    EXPECT_EQ(ParseBulkAnnouncement(Parse(MakePacket(ack::kOk, 1, Bytes({0, 1, 2, 3}))), 1000, a), err::kBadData);
    EXPECT_EQ(ParseBulkAnnouncement(Parse(MakePacket(cmd::kData, 1, Bytes({4, 5}))), 1000, a), 0);
    EXPECT_TRUE(a.inlineData);
    EXPECT_EQ(a.total, 2u);
    EXPECT_EQ(a.data[1], 5);
    EXPECT_EQ(ParseBulkAnnouncement(Parse(MakePacket(ack::kError, 1, {})), 1000, a), err::kRefused);
    EXPECT_EQ(ParseBulkAnnouncement(Parse(MakePacket(ack::kUnknown, 1, {})), 1000, a), err::kUnsupported);
    EXPECT_EQ(ParseBulkAnnouncement(Parse(MakePacket(ack::kUnauth, 1, {})), 1000, a), err::kUnauthorized);
}

TEST(ZkOptions, ReplyMustNameTheOptionAsked) {
    const auto reply = [](const std::string& text) {
        return Parse(MakePacket(ack::kOk, 1, std::vector<uint8_t>(text.begin(), text.end())));
    };
    std::string value;
    EXPECT_TRUE(ParseOptionReply(reply(std::string("~Platform=ZEM560_TFT\0junk", 25)), "~Platform", value));
    EXPECT_EQ(value, "ZEM560_TFT");
    EXPECT_TRUE(ParseOptionReply(reply("MAC="), "MAC", value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(ParseOptionReply(reply("IPAddress=" + std::string(400, '9')), "IPAddress", value));
    EXPECT_EQ(value.size(), 255u);
    EXPECT_FALSE(ParseOptionReply(reply("IPAddres=1.2.3.4"), "IPAddress", value));
    EXPECT_FALSE(ParseOptionReply(reply("IPAddress"), "IPAddress", value));
    EXPECT_FALSE(ParseOptionReply(reply("IPAddressX=1"), "IPAddress", value));
    EXPECT_FALSE(ParseOptionReply(Parse(MakePacket(ack::kError, 1, Bytes({'M', 'A', 'C', '='}))), "MAC", value));
}

TEST(ZkSettings, TimeoutKeysAreReadFromTheConfigSection) {
    struct Case {
        const char* ini;
        int32_t connect, reply;
    };
    const Case cases[] = {
        {"[Config]\r\nZkConnectTimeoutMs=250\r\nZkReplyTimeoutMs=400\r\n", 250, 400},
        {"[config]\nzkreplytimeoutms = 700\n", 3000, 700},
        {"[Other]\nZkReplyTimeoutMs=700\n[Config]\nFileFormat=KORVAN\n", 3000, 5000},
        {"[Config]\nZkReplyTimeoutMs=0\nZkConnectTimeoutMs=abc\n", 3000, 5000},
        {"[Config]\nZkReplyTimeoutMs=600001\n", 3000, 5000},
        {nullptr, 3000, 5000},  // no config.ini at all
    };
    // Before start-up has named config.ini, the application folder's is read.
    const std::string saved = varnel::ConfigPath();
    varnel::SetConfigPath("config.ini");
    for (const auto& c : cases) {
        varnel::test::AppHome home;
        if (c.ini) varnel::test::WriteFile(home.File("config.ini"), c.ini);
        int32_t connect = kDefaultConnectTimeoutMs, reply = kDefaultReplyTimeoutMs;
        ReadTimeoutSettings(connect, reply);
        EXPECT_EQ(connect, c.connect) << (c.ini ? c.ini : "(none)");
        EXPECT_EQ(reply, c.reply) << (c.ini ? c.ini : "(none)");
    }
    // After start-up, the file start-up named.
    varnel::test::TempFolder folder;
    varnel::test::WriteFile(folder.File("settings.ini"), "[Config]\nZkReplyTimeoutMs=1234\n");
    varnel::SetConfigPath(folder.File("settings.ini"));
    int32_t connect = kDefaultConnectTimeoutMs, reply = kDefaultReplyTimeoutMs;
    ReadTimeoutSettings(connect, reply);
    EXPECT_EQ(reply, 1234);
    varnel::SetConfigPath(saved);
}

TEST(ZkNumbers, DecimalValuesMustFitThirtyTwoBits) {
    int32_t v = 0;
    EXPECT_TRUE(ParseInt32("2147483647", v));
    EXPECT_EQ(v, 2147483647);
    EXPECT_TRUE(ParseInt32("-2147483648", v));
    EXPECT_EQ(v, INT32_MIN);
    for (const char* bad : {"", "-", "2147483648", "12a", " 1", "99999999999", "1.5"})
        EXPECT_FALSE(ParseInt32(bad, v)) << bad;
}

// Our ZK client against a misbehaving varnel-sim: connections dropped at
// several points of a log transfer, corrupted checksums, error replies and
// terminals that never answer. Each must end in false with a non-zero code,
// with nothing of a half-read log delivered.
#include <chrono>
#include <functional>

#include "zk_client_fixture.h"

using namespace varnel::test;
using namespace varnel::test::zkc;

namespace {

struct TransferFault {
    const char* name;
    Link link;
    std::vector<std::string> faults;
};

class ZkClientTransferFault : public ::testing::TestWithParam<TransferFault> {};

// 3,000 TFT records: 120,004 bytes, two chunks over TCP and serial, eight over UDP.
TEST_P(ZkClientTransferFault, FailsWithACodeAndDeliversNothing) {
    const TransferFault& c = GetParam();
    const auto punches = MakePunches(true, 3000);
    Terminal t;
    ASSERT_TRUE(t.Start(c.link, StateJson(true, punches), c.faults));
    ZkClient client;
    client.SetTimeouts(1000, 1000);
    ASSERT_TRUE(t.Open(client));
    ASSERT_TRUE(client.zkIsTftDevice(1));

    EXPECT_FALSE(client.zkReadAllPunches(1));
    EXPECT_NE(LastError(client), 0);
    EXPECT_TRUE(ReadAll(client, true).empty());
    EXPECT_TRUE(ReadAll(client, false).empty());
    // The terminal still holds every punch.
    EXPECT_EQ(t.State()["punches"].size(), punches.size());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ZkClientTransferFault,
    ::testing::Values(
        TransferFault{"DropBeforeTheSizeIsAnnounced", Link::kTcp, {"drop_at_command=1503"}},
        TransferFault{"DropAtTheFirstChunk", Link::kTcp, {"drop_at_chunk=1"}},
        TransferFault{"DropAtTheLastChunk", Link::kTcp, {"drop_at_chunk=2"}},
        TransferFault{"DropInsideTheFirstChunk", Link::kTcp, {"drop_after_bytes=30000"}},
        TransferFault{"DropInsideTheSecondChunk", Link::kTcp, {"drop_after_bytes=100000"}},
        TransferFault{"DropNearTheEnd", Link::kTcp, {"drop_after_bytes=120150"}},
        TransferFault{"CorruptChunkReply", Link::kTcp, {"corrupt_checksum_at_command=1504"}},
        TransferFault{"CorruptSizeAnnouncement", Link::kTcp, {"corrupt_checksum_at_command=1503"}},
        TransferFault{"ErrorInsteadOfTheLog", Link::kTcp, {"error_at_command=1503"}},
        TransferFault{"ErrorInsteadOfAChunk", Link::kTcp, {"error_at_command=1504"}},
        TransferFault{"SilentAtAChunk", Link::kTcp, {"silent_at_command=1504"}},
        TransferFault{"UdpDropAtAChunk", Link::kUdp, {"drop_at_chunk=5"}},
        TransferFault{"UdpCorruptChunkReply", Link::kUdp, {"corrupt_checksum_at_command=1504"}},
        TransferFault{"UdpErrorInsteadOfTheLog", Link::kUdp, {"error_at_command=1503"}},
        TransferFault{"SerialDropAtTheLastChunk", Link::kSerial, {"drop_at_chunk=2"}},
        TransferFault{"SerialCorruptChunkReply", Link::kSerial, {"corrupt_checksum_at_command=1504"}},
        TransferFault{"SerialSilentAtAChunk", Link::kSerial, {"silent_at_command=1504"}}),
    [](const ::testing::TestParamInfo<TransferFault>& i) { return std::string(i.param.name); });

TEST(ZkClientFault, AFailedReadForgetsTheLogOfAnEarlierOne) {
    Terminal t;
    // 5,000 LCD records: two chunks per read, so the fifth chunk is the
    // third read's first.
    ASSERT_TRUE(t.Start(Link::kTcp, StateJson(false, MakePunches(false, 5000)), {"drop_at_chunk=5"}));
    ZkClient client;
    client.SetTimeouts(1000, 1000);
    ASSERT_TRUE(t.Open(client));
    ASSERT_TRUE(client.zkReadAllPunches(1));  // the first transfer is whole
    EXPECT_EQ(ReadAll(client, false).size(), 5000u);
    ASSERT_TRUE(client.zkReadAllPunches(1));  // the second too, read only in part
    int32_t user, verify, state, y, mo, d, h, mi, s, wc, reserved;
    ASSERT_TRUE(client.zkNextPunch(1, user, verify, state, y, mo, d, h, mi, s, wc, reserved));
    // The third transfer dies; what was left of the second must not come back.
    EXPECT_FALSE(client.zkReadAllPunches(1));
    EXPECT_NE(LastError(client), 0);
    EXPECT_FALSE(client.zkNextPunch(1, user, verify, state, y, mo, d, h, mi, s, wc, reserved));
}

struct CommandFault {
    const char* name;
    std::string fault;
    std::function<bool(ZkClient&)> call;
    int32_t code;
};

class ZkClientCommandFault : public ::testing::TestWithParam<CommandFault> {};

TEST_P(ZkClientCommandFault, ErrorReplyIsAFailureWithItsCode) {
    const CommandFault& c = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, StateJson(true, MakePunches(true, 3)), {c.fault}));
    ZkClient client;
    client.SetTimeouts(1000, 1000);
    ASSERT_TRUE(t.Open(client));
    EXPECT_FALSE(c.call(client));
    EXPECT_EQ(LastError(client), c.code);
    // Nothing changed on the terminal.
    const json state = t.State();
    EXPECT_EQ(state["punches"].size(), 3u);
    EXPECT_FALSE(state.contains("params") && state["params"].contains("4") && state["params"]["4"] == 77);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ZkClientCommandFault,
    ::testing::Values(
        CommandFault{"ClearRefused", "error_at_command=15", [](ZkClient& c) { return c.zkClearPunches(1); }, -4},
        CommandFault{"ParamWriteRefused", "error_at_command=12",
                     [](ZkClient& c) { return c.zkSetDeviceParam(1, 4, 77); }, -4},
        CommandFault{"ClockRefused", "error_at_command=202", [](ZkClient& c) { return c.zkSetClockFromPC(1); }, -4},
        CommandFault{"VersionCorrupted", "corrupt_checksum_at_command=1100",
                     [](ZkClient& c) {
                         std::string v;
                         return c.zkGetFirmwareVersion(1, v);
                     },
                     -3},
        CommandFault{"ClearDropped", "drop_at_command=15", [](ZkClient& c) { return c.zkClearPunches(1); }, -1},
        CommandFault{"OptionSilent", "silent_at_command=11",
                     [](ZkClient& c) {
                         std::string mac;
                         return c.zkGetMac(1, mac);
                     },
                     -2}),
    [](const ::testing::TestParamInfo<CommandFault>& i) { return std::string(i.param.name); });

// A call that waits without limit shows up as a test far slower than this.
constexpr auto kHang = std::chrono::seconds(30);

TEST(ZkClientFault, TerminalThatNeverAnswersCostsOnlyItsTimeouts) {
    for (Link link : {Link::kTcp, Link::kSerial}) {
        SCOPED_TRACE(LinkName(link));
        Terminal t;
        ASSERT_TRUE(t.Start(link, StateJson(true, {}), {"silent_at_command=1000"}));
        ZkClient client;
        client.SetTimeouts(200, 200);
        const auto start = std::chrono::steady_clock::now();
        if (link == Link::kTcp) {
            // Default mode: the silent TCP session, and UDP tried alongside.
            EXPECT_FALSE(client.zkOpenNetwork("127.0.0.1", t.Port()));
        } else {
            EXPECT_FALSE(t.Open(client));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, kHang);
        EXPECT_EQ(LastError(client), -2);
        EXPECT_FALSE(client.IsConnected());
    }
}

// A terminal that trickles a transfer: each small or empty data packet would
// satisfy the per-packet wait, but the transfer's whole deadline (reply
// timeout + size at 8,192 bytes/s) ends it. A slow terminal above that rate
// still gets its log through.
TEST(ZkClientFault, ADripOfDataPacketsCannotHoldATransferOpen) {
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        bool read;
    } cases[] = {
        {"empty packets without end", {"drip_ms=10"}, false},
        {"20 bytes every 10 ms (2,000 bytes/s)", {"drip_ms=10", "drip_bytes=20"}, false},
        {"1,000 bytes every 10 ms", {"drip_ms=10", "drip_bytes=1000"}, true},
    };
    // 300 TFT records: 12,004 bytes, a deadline of 1 s + 1.5 s.
    const auto punches = MakePunches(true, 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t;
        ASSERT_TRUE(t.Start(Link::kTcp, StateJson(true, punches), c.faults));
        ZkClient client;
        client.SetTimeouts(1000, 1000);
        ASSERT_TRUE(t.Open(client));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.zkReadAllPunches(1), c.read);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kHang);
        if (c.read) {
            EXPECT_EQ(ReadAll(client, true).size(), punches.size());
        } else {
            EXPECT_EQ(LastError(client), -2);
            EXPECT_FALSE(client.IsConnected());
            EXPECT_TRUE(ReadAll(client, true).empty());
        }
    }
}

TEST(ZkClientFault, ReplyTimeoutComesFromConfigIni) {
    AppHome home;
    WriteFile(home.File("config.ini"), "[Config]\r\nZkConnectTimeoutMs=200\r\nZkReplyTimeoutMs=150\r\n");
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, StateJson(true, {}), {"silent_at_command=11"}));
    ZkClient client;
    ASSERT_TRUE(client.zkOpenNetwork("127.0.0.1", t.Port()));
    // The terminal never answers an option read: with the built-in 5 s the
    // call would wait 5 s; 150 ms from config.ini is far below 2 s.
    const auto start = std::chrono::steady_clock::now();
    std::string serial;
    EXPECT_FALSE(client.zkGetSerial(1, serial));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(LastError(client), -2);
    EXPECT_FALSE(client.IsConnected());
}

TEST(ZkClientFault, NothingListeningFailsAtOnce) {
    const uint16_t port = FreeLoopbackPort();
    ZkClient client;
    client.SetTimeouts(2000, 2000);
    EXPECT_FALSE(client.zkOpenNetwork("127.0.0.1", port));
    EXPECT_NE(LastError(client), 0);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.zkOpenNetwork("127.0.0.1:99999", 4370));
    EXPECT_EQ(LastError(client), -8);
}

TEST(ZkClientFault, TerminalEndingTheSessionIsNoticed) {
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, StateJson(false, MakePunches(false, 3))));
    ZkClient client;
    client.SetTimeouts(1000, 1000);
    ASSERT_TRUE(t.Open(client));
    t.Stop();
    EXPECT_FALSE(client.zkReadAllPunches(1));
    EXPECT_EQ(LastError(client), -1);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(ReadAll(client, false).empty());
}

}  // namespace

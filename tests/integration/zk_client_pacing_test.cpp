// Our ZK client against varnel-sim sending as real terminals do: every pacing
// preset (data packets of about 1,000 bytes, TCP segments of a few hundred
// bytes or fewer, a packet counter in the session field of data packets, a
// trailing byte after the connect reply), over TCP, UDP and a serial line;
// and terminals that keep a communication key.
#include "zk_client_fixture.h"

using namespace varnel::test;
using namespace varnel::test::zkc;

namespace {

struct PacedCase {
    const char* preset;
    Link link;
    bool tft;
    size_t count;
};

std::string CaseName(const ::testing::TestParamInfo<PacedCase>& i) {
    return std::string(i.param.preset) + LinkName(i.param.link) + (i.param.tft ? "Tft" : "Lcd") +
           std::to_string(i.param.count);
}

class ZkClientPaced : public ::testing::TestWithParam<PacedCase> {};

TEST_P(ZkClientPaced, ReadsTheWholeLogAndGoesOnTalking) {
    const PacedCase c = GetParam();
    const auto punches = MakePunches(c.tft, c.count);
    Terminal t;
    ASSERT_TRUE(t.Start(c.link, StateJson(c.tft, punches), {}, {c.preset}));
    ZkClient client;
    ASSERT_TRUE(t.Open(client)) << "error " << LastError(client);
    EXPECT_EQ(client.zkIsTftDevice(1), c.tft);

    ASSERT_TRUE(client.zkReadAllPunches(1)) << "error " << LastError(client);
    EXPECT_EQ(FirstDifference(punches, ReadAll(client, c.tft)), "");

    // The session is still in step after the transfer: more requests, and
    // a second whole read.
    std::string firmware;
    EXPECT_TRUE(client.zkGetFirmwareVersion(1, firmware));
    EXPECT_FALSE(firmware.empty());
    ASSERT_TRUE(client.zkReadAllPunches(1)) << "error " << LastError(client);
    EXPECT_EQ(ReadAll(client, c.tft).size(), c.count);
    EXPECT_TRUE(client.zkClearPunches(1));
    EXPECT_EQ(t.State()["punches"].size(), 0u);
}

std::vector<PacedCase> PacedCases() {
    std::vector<PacedCase> out;
    for (const char* preset : {"fast", "paced", "realistic", "segmented"})
        for (Link link : {Link::kTcp, Link::kUdp, Link::kSerial})
            for (bool tft : {true, false})
                // 20 records fit one direct CMD_DATA answer; 3,000 need chunks.
                for (size_t count : {20u, 3000u}) out.push_back({preset, link, tft, count});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Presets, ZkClientPaced, ::testing::ValuesIn(PacedCases()), CaseName);

// 100,000 punches as the captured terminals send them, and in small TCP
// segments whatever the packet.
INSTANTIATE_TEST_SUITE_P(Large, ZkClientPaced,
                         ::testing::Values(PacedCase{"realistic", Link::kTcp, true, 100000},
                                           PacedCase{"realistic", Link::kUdp, true, 100000},
                                           PacedCase{"segmented", Link::kTcp, true, 100000}),
                         CaseName);

struct KeyCase {
    Link link;
    const char* preset;
};

class ZkClientCommKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ZkClientCommKey, RightKeyOpensWrongOrNoKeyIsRefusedInWords) {
    const auto [link, preset] = GetParam();
    const auto punches = MakePunches(true, 30);
    json state = StateJson(true, punches);
    state["comm_key"] = 135790;
    Terminal t;
    ASSERT_TRUE(t.Start(link, state, {}, {preset}));

    struct Try {
        uint32_t key;
        bool opens;
        int32_t error;
    };
    for (const Try& attempt : {Try{0, false, -9}, Try{135791, false, -11}, Try{135790, true, 0}, Try{1, false, -11}}) {
        ZkClient client;
        client.SetCommKey(attempt.key);
        EXPECT_EQ(t.Open(client), attempt.opens) << "key " << attempt.key;
        EXPECT_EQ(LastError(client), attempt.error) << "key " << attempt.key;
        EXPECT_EQ(client.IsConnected(), attempt.opens);
        if (!attempt.opens) continue;
        ASSERT_TRUE(client.zkReadAllPunches(1));
        EXPECT_EQ(FirstDifference(punches, ReadAll(client, true)), "");
        client.zkDisconnect();
    }
    // A terminal without a key takes a client that has one.
    state.erase("comm_key");
    Terminal open;
    ASSERT_TRUE(open.Start(link, state, {}, {preset}));
    ZkClient client;
    client.SetCommKey(135790);
    EXPECT_TRUE(open.Open(client));
    EXPECT_TRUE(client.zkReadAllPunches(1));
}

INSTANTIATE_TEST_SUITE_P(Links, ZkClientCommKey,
                         ::testing::Values(KeyCase{Link::kTcp, "fast"}, KeyCase{Link::kUdp, "fast"},
                                           KeyCase{Link::kSerial, "fast"}, KeyCase{Link::kTcp, "realistic"},
                                           KeyCase{Link::kUdp, "realistic"}),
                         [](const ::testing::TestParamInfo<KeyCase>& i) {
                             return std::string(LinkName(i.param.link)) + i.param.preset;
                         });

}  // namespace

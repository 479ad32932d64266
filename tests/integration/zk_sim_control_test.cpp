// varnel-sim's control on standard input: a person punching at a simulated
// ZK terminal, and the terminal making that person wait while a client has
// it disabled. Also the "drip" fault of a transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "zk_raw_client.h"

using namespace varnel::test;
using namespace varnel::test::zkraw;
using nlohmann::json;

namespace {

class ZkSimControl : public ::testing::Test {
protected:
    void Start(const std::string& kind, const std::vector<std::string>& faults = {}, int punches = 0) {
        json j{{"kind", kind}, {"punches", json::array()}};
        for (int i = 0; i < punches; ++i)
            j["punches"].push_back({{"user", std::to_string(1000 + i)}, {"time", "2012-03-05 08:07:09"}});
        WriteFile(dir.File("zk.json"), j.dump());
        std::string error;
        port = StartZkSim(sim, dir.File("zk.json"), faults, error);
        ASSERT_NE(port, 0) << error;
        addr = "127.0.0.1:" + std::to_string(port);
    }
    json Punches() { return json::parse(ReadFile(dir.File("zk.json")))["punches"]; }
    uint32_t RecordCount(RawZk& zk) {
        auto r = zk.Ask(GET_FREE_SIZES);
        return r && r->data.size() >= 36 ? U32(r->data.data() + 32) : 0xFFFFFFFF;
    }

    TempFolder dir;
    SimProcess sim;
    uint16_t port = 0;
    std::string addr;
};

TEST_F(ZkSimControl, EachLineIsAnsweredOkOrWithItsError) {
    Start("LCD");
    struct Case {
        std::string line, answer;
    } cases[] = {
        {addr + " punch 42", "ok"},
        {addr + " punch 43 1 15", "ok"},
        {"127.0.0.1 punch 44", "ok"},  // the only listener on the address
        {addr + " punch 4x", "error: an LCD terminal keeps enrollment numbers from 0 to 4294967295"},
        {addr + " punch 4294967296", "error: an LCD terminal keeps enrollment numbers from 0 to 4294967295"},
        {addr + " punch 45 256", "error: STATE must be a whole number from 0 to 255"},
        {addr + " punch 45 1 x", "error: VERIFY must be a whole number from 0 to 255"},
        {addr + " punch", "error: usage: ADDR[:PORT] punch USER [STATE [VERIFY]]"},
        {addr + " punch 1 2 3 4", "error: usage: ADDR[:PORT] punch USER [STATE [VERIFY]]"},
        {addr + " finger 42", "error: no user 42 on this terminal"},
        {addr + " finger unknown", "ok"},
        {addr + " finger", "error: usage: ADDR[:PORT] finger USER|unknown"},
        {addr + " card 7", "ok"},  // a card nobody holds: a swipe, no punch
        {addr + " card 4294967296", "error: usage: ADDR[:PORT] card NUMBER (0-4294967295)"},
        {addr + " jump", "error: unknown command 'jump'"},
        {"127.0.0.2:" + std::to_string(port) + " punch 1", "error: no listener at 127.0.0.2:" + std::to_string(port)},
        {"127.0.0.1:x punch 1", "error: bad port in '127.0.0.1:x'"},
        {"punch", "error: expected ADDR[:PORT] COMMAND [ARGUMENTS]"},
    };
    for (const auto& c : cases) EXPECT_EQ(sim.Control(c.line), c.answer) << c.line;

    // Only the three good punches, in order, at the terminal's clock time.
    const json p = Punches();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0]["user"], "42");
    EXPECT_EQ(p[0]["state"], 0);
    EXPECT_EQ(p[0]["verify"], 1);
    EXPECT_EQ(p[1]["user"], "43");
    EXPECT_EQ(p[1]["state"], 1);
    EXPECT_EQ(p[1]["verify"], 15);
    EXPECT_EQ(p[2]["user"], "44");
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char year[8];
    std::strftime(year, sizeof year, "%Y", &tm);
    EXPECT_EQ(p[0]["time"].get<std::string>().substr(0, 4), year);
}

TEST_F(ZkSimControl, APunchWhileDisabledWaitsUntilTheTerminalIsEnabled) {
    // Enabled again by the client, or by the end of the session that
    // disabled it (a client that went away).
    for (bool byExit : {false, true}) {
        SCOPED_TRACE(byExit ? "session ends" : "enable");
        sim.Stop();
        Start("TFT", {}, 2);
        RawZk zk(Link::Tcp, port);
        ASSERT_TRUE(zk.Connect());
        ASSERT_EQ(zk.Answer(DISABLEDEVICE).code, ACK_OK);
        EXPECT_EQ(sim.Control(addr + " punch A-7 1"), "ok");
        EXPECT_EQ(Punches().size(), 2u) << "not yet in the log";
        EXPECT_EQ(RecordCount(zk), 2u);
        // A clear while disabled does not take the waiting punch.
        ASSERT_EQ(zk.Answer(CLEAR_ATTLOG).code, ACK_OK);
        EXPECT_EQ(RecordCount(zk), 0u);
        if (byExit) {
            ASSERT_EQ(zk.Answer(EXIT).code, ACK_OK);
        } else {
            ASSERT_EQ(zk.Answer(ENABLEDEVICE).code, ACK_OK);
            EXPECT_EQ(RecordCount(zk), 1u);
        }
        const json p = Punches();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0]["user"], "A-7");
        EXPECT_EQ(p[0]["state"], 1);
    }
}

TEST_F(ZkSimControl, APunchWaitingWhenTheSimulatorStopsIsKept) {
    Start("TFT");
    RawZk zk(Link::Tcp, port);
    ASSERT_TRUE(zk.Connect());
    ASSERT_EQ(zk.Answer(DISABLEDEVICE).code, ACK_OK);
    EXPECT_EQ(sim.Control(addr + " punch 9"), "ok");
    EXPECT_EQ(sim.Stop(), 0);
    ASSERT_EQ(Punches().size(), 1u);
}

TEST_F(ZkSimControl, DripSendsATransferInSmallPacketsOrNeverEnds) {
    // 100 TFT punches: a 4,004-byte log fetched as one chunk.
    Start("TFT", {"drip_ms=1", "drip_bytes=100"}, 100);
    {
        RawZk zk(Link::Tcp, port);
        ASSERT_TRUE(zk.Connect());
        auto log = zk.ReadLog();
        ASSERT_TRUE(log);
        EXPECT_EQ(log->size(), 4004u);
    }
    sim.Stop();
    Start("TFT", {"drip_ms=5"}, 100);
    RawZk zk(Link::Tcp, port);
    ASSERT_TRUE(zk.Connect());
    auto r = zk.Ask(DATA_WRRQ, {1, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->code, ACK_OK);
    Bytes ask;
    Add32(ask, 0);
    Add32(ask, 4004);
    auto prep = zk.Ask(DATA_RDY, ask);
    ASSERT_TRUE(prep);
    EXPECT_EQ(prep->code, PREPARE_DATA);
    // Empty data packets keep coming; the chunk never completes.
    for (int i = 0; i < 20; ++i) {
        auto p = zk.Recv();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->code, DATA);
        EXPECT_TRUE(p->data.empty());
    }
}

}  // namespace

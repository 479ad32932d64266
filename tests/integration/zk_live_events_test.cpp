// Live events from a simulated terminal played on varnel-sim's standard
// input, for both kinds: each of the six kinds arrives, in order, as the
// window's exact Hebrew line.
#include <chrono>
#include <cstdio>
#include <thread>

#include "people/live_events.h"
#include "sdk/zk/zk_user_records.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "zk_client_fixture.h"

using namespace varnel;
using namespace varnel::test;
using namespace varnel::test::zkc;

namespace {

class ZkLiveEvents : public ::testing::TestWithParam<bool> {
protected:
    void Start() {
        json j = StateJson(GetParam(), {});
        j["users"] = json::array({{{"user", "12"}, {"name", "Dana"}, {"card", 123456}},
                                  {{"user", "100000"}, {"name", "Big"}}});
        j["enroll"] = {{"delay_ms", 60}};
        WriteFile(dir.File("zk.json"), j.dump());
        std::string error;
        port = StartZkSim(sim, dir.File("zk.json"), {}, error);
        ASSERT_NE(port, 0) << error;
        addr = "127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(live.Connect(addr, 1));
    }
    // Waits (bounded) until `count` lines have come.
    void WaitFor(size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (lines.size() < count && std::chrono::steady_clock::now() < until) ASSERT_TRUE(live.Wait(50));
    }
    // The attendance line of the log's last punch, as the terminal recorded it.
    std::string LastPunchLine(const char* method) {
        const json p = json::parse(ReadFile(dir.File("zk.json")))["punches"].back();
        int y, mo, d, h, mi, s;
        std::sscanf(p["time"].get<std::string>().c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
        return "רשומת נוכחות: מס. עובד: " + p["user"].get<std::string>() + " , מצב: כניסה , זיהוי: " + method +
               " , תאריך/שעה: " + std::to_string(d) + "/" + std::to_string(mo) + "/" + std::to_string(y) + " " +
               std::to_string(h) + ":" + std::to_string(mi) + ":" + std::to_string(s);
    }

    TempFolder dir;
    SimProcess sim;
    uint16_t port = 0;
    std::string addr;
    std::vector<std::string> lines;
    LiveEvents live{[this](const std::string& l) { lines.push_back(l); }};
};

TEST_P(ZkLiveEvents, EverySixKindsArrivesInOrderAsItsLine) {
    Start();
    std::vector<std::string> want;

    ASSERT_EQ(sim.Control(addr + " punch 12 0 1"), "ok");
    WaitFor(1);
    want.push_back(LastPunchLine("אצבע"));

    ASSERT_EQ(sim.Control(addr + " finger 12"), "ok");
    WaitFor(3);
    want.push_back("העברת טביעת אצבע: עובד מספר 12");
    want.push_back(LastPunchLine("אצבע"));

    ASSERT_EQ(sim.Control(addr + " finger unknown"), "ok");
    WaitFor(4);
    want.push_back("העברת טביעת אצבע: עובד לא מזוהה ");

    ASSERT_EQ(sim.Control(addr + " finger 100000"), "ok");
    WaitFor(6);
    want.push_back("העברת כרטיס רשום: מספר כרטיס  100000");
    want.push_back(LastPunchLine("אצבע"));

    ASSERT_EQ(sim.Control(addr + " card 123456"), "ok");
    WaitFor(9);
    want.push_back("העברת כרטיס:123456");
    want.push_back("העברת טביעת אצבע: עובד מספר 12");
    want.push_back(LastPunchLine("כרטיס"));

    ASSERT_EQ(sim.Control(addr + " card 77"), "ok");
    WaitFor(10);
    want.push_back("העברת כרטיס:77");

    // Another client adds an employee; then one finger of his.
    ZkClient other;
    ASSERT_TRUE(other.zkOpenNetwork(addr, 4370));
    ASSERT_TRUE(other.zkSetUserInfoText(1, "812", "Gil", "", 0, true));
    WaitFor(11);
    want.push_back("רישום עובד חדש: מספר עובד 812");
    other.zkDisconnect();

    const size_t before = lines.size();
    EXPECT_EQ(live.Enroll({"812", "Gil", 1, 0, 20000}), EnrollOutcome::kDone);
    // The enrollment's own registration is an update: no new-user line.
    want.push_back(kEnrollStartedLine);
    want.push_back("SCORE=100");
    want.push_back("SCORE=100");
    want.push_back("SCORE=100");
    want.push_back("רישום טביעת אצבע חדשה: מספר עובד: 812 , מס. טביעת אצבע: 0 , תוצאה: 0 , גודל תבנית: 1024");
    EXPECT_EQ(lines.size(), before + 5);
    EXPECT_EQ(lines, want);
}

TEST_P(ZkLiveEvents, PunchesOfASecondListenerAndAfterItLeft) {
    Start();
    std::vector<std::string> second;
    {
        LiveEvents other([&](const std::string& l) { second.push_back(l); });
        ASSERT_TRUE(other.Connect(addr, 1));
        ASSERT_EQ(sim.Control(addr + " punch 12 1 2"), "ok");
        WaitFor(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (second.empty() && std::chrono::steady_clock::now() < until) ASSERT_TRUE(other.Wait(50));
    }
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], lines[0]);
    EXPECT_NE(lines[0].find(" , מצב: יציאה , זיהוי: כרטיס , "), std::string::npos);
    // The one that left is not written to; the other still hears.
    ASSERT_EQ(sim.Control(addr + " punch 12"), "ok");
    WaitFor(2);
    EXPECT_EQ(lines.size(), 2u);
}

// Events come unasked, also between the packets of a transfer that the
// terminal paces in small segments: the stream stays whole, the transfer
// completes and every event is heard.
TEST_P(ZkLiveEvents, EventsDuringAPacedTransferKeepTheStreamWhole) {
    json j = StateJson(GetParam(), {});
    j["users"] = json::array();
    for (int i = 1; i <= 2000; ++i) j["users"].push_back({{"user", std::to_string(i)}, {"name", "N"}});
    WriteFile(dir.File("zk.json"), j.dump());
    std::string error;
    port = StartZkSim(sim, dir.File("zk.json"), {}, error, {"realistic"});
    ASSERT_NE(port, 0) << error;
    addr = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(live.Connect(addr, 1));
    const int punches = 40;
    std::thread person([&] {
        for (int i = 0; i < punches; ++i) {
            EXPECT_EQ(sim.Control(addr + " punch 7"), "ok");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The data set read straight, without disabling the terminal (a disabled
    // terminal makes the person wait, and then no event comes meanwhile).
    int32_t rc = 0;
    for (int k = 0; k < 4 && rc == 0; ++k) {
        std::vector<uint8_t> set;
        rc = live.Client().ReadDataSet(zk::cmd::kUserTempRrq, 5, set);
        if (rc == 0) {
            EXPECT_EQ(set.size(), 4 + 2000 * (GetParam() ? 72u : 28u));
        }
    }
    person.join();
    EXPECT_EQ(rc, 0);
    WaitFor(punches);
    EXPECT_EQ(lines.size(), static_cast<size_t>(punches));
    EXPECT_TRUE(live.Client().IsConnected());
    int32_t users = 0;
    EXPECT_TRUE(live.Client().zkGetDeviceStatus(1, 2, users));
    EXPECT_EQ(users, 2000);
}

// An older terminal that sends the attendance event in a short form: each
// form reaches the window as the punch's line, out (state 1) by card (2).
TEST(ZkShortLiveEvents, EachShortFormShowsThePunch) {
    for (int size : {10, 12, 14}) {
        SCOPED_TRACE(size);
        TempFolder dir;
        json j = StateJson(false, {});
        j["event_size"] = size;
        WriteFile(dir.File("zk.json"), j.dump());
        SimProcess sim;
        std::string error;
        const uint16_t port = StartZkSim(sim, dir.File("zk.json"), {}, error);
        ASSERT_NE(port, 0) << error;
        const std::string addr = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> lines;
        LiveEvents live([&](const std::string& l) { lines.push_back(l); });
        ASSERT_TRUE(live.Connect(addr, 1));
        ASSERT_EQ(sim.Control(addr + " punch 4321 1 2"), "ok");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (lines.empty() && std::chrono::steady_clock::now() < until) ASSERT_TRUE(live.Wait(50));
        ASSERT_EQ(lines.size(), 1u);
        const json p = json::parse(ReadFile(dir.File("zk.json")))["punches"].back();
        int y, mo, d, h, mi, s;
        std::sscanf(p["time"].get<std::string>().c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
        EXPECT_EQ(lines[0], "רשומת נוכחות: מס. עובד: 4321 , מצב: יציאה , זיהוי: כרטיס , תאריך/שעה: " +
                                std::to_string(d) + "/" + std::to_string(mo) + "/" + std::to_string(y) + " " +
                                std::to_string(h) + ":" + std::to_string(mi) + ":" + std::to_string(s));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZkLiveEvents, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Tft" : "Lcd"); });

}  // namespace

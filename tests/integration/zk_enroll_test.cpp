// Live events and fingerprint enrollment against varnel-sim over loopback,
// for both kinds: a new employee announced to another listening client, two
// fingers where the second starts only after the first's result, a failed
// first finger that still releases the second, and a result that never comes.
#include <chrono>
#include <thread>

#include "people/live_events.h"
#include "zk_client_fixture.h"

using namespace varnel;
using namespace varnel::test;
using namespace varnel::test::zkc;

namespace {

json EnrollState(bool tft, const json& results) {
    json j = StateJson(tft, {});
    j["users"] = json::array({{{"user", "1"}, {"name", "Dana"}}});
    j["enroll"] = {{"delay_ms", 80}, {"results", results}};
    return j;
}

std::string Address(const Terminal& t) { return "127.0.0.1:" + std::to_string(t.Port()); }

// Index of the first line equal to `line` at or after `from`; npos if none.
size_t Find(const std::vector<std::string>& lines, const std::string& line, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i] == line) return i;
    return std::string::npos;
}

std::string Result(const std::string& user, int finger, int result) {
    return std::string(result == 0 ? "רישום טביעת אצבע חדשה: מספר עובד: " : "רישום עובד חדש נכשל: מספר עובד: ") +
           user + " , מס. טביעת אצבע: " + std::to_string(finger) + " , תוצאה: " + std::to_string(result) +
           " , גודל תבנית: " + (result == 0 ? "1024" : "0");
}

class ZkEnroll : public ::testing::TestWithParam<bool> {};

TEST_P(ZkEnroll, TwoFingersOneAfterTheOther) {
    const bool tft = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, EnrollState(tft, json::array())));
    std::vector<std::string> lines;
    LiveEvents live([&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(live.Connect(Address(t), 1));
    EnrollRequest r{"77", "Noa", 2, 3, 20000};
    EXPECT_EQ(live.Enroll(r), EnrollOutcome::kDone);

    // Registered first (the new-user event), each finger started only after
    // the result of the one before, scores in between.
    const size_t started0 = Find(lines, kEnrollStartedLine);
    const size_t result0 = Find(lines, Result("77", 0, 0));
    const size_t started1 = Find(lines, kEnrollStartedLine, started0 + 1);
    const size_t result1 = Find(lines, Result("77", 1, 0));
    ASSERT_NE(started0, std::string::npos);
    ASSERT_NE(result0, std::string::npos);
    ASSERT_NE(started1, std::string::npos);
    ASSERT_NE(result1, std::string::npos);
    EXPECT_LT(started0, result0);
    EXPECT_LT(result0, started1);
    EXPECT_LT(started1, result1);
    EXPECT_LT(Find(lines, "SCORE=100", started0), result0);
    EXPECT_NE(Find(lines, "רישום עובד חדש: מספר עובד 77"), std::string::npos);

    const json s = t.State();
    ASSERT_EQ(s["users"].size(), 2u);
    EXPECT_EQ(s["users"][1]["user"], "77");
    EXPECT_EQ(s["users"][1]["name"], "Noa");
    EXPECT_EQ(s["users"][1]["privilege"], 3);
    EXPECT_EQ(s["users"][1]["fingers"], json::array({0, 1}));
}

TEST_P(ZkEnroll, AFailedFirstFingerStillReleasesTheSecond) {
    const bool tft = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, EnrollState(tft, json::array({6, 0}))));
    std::vector<std::string> lines;
    LiveEvents live([&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(live.Connect(Address(t), 1));
    EXPECT_EQ(live.Enroll({"1", "Dana", 2, 0, 20000}), EnrollOutcome::kFingerFailed);
    const size_t failed = Find(lines, Result("1", 0, 6));
    ASSERT_NE(failed, std::string::npos);
    const size_t started1 = Find(lines, kEnrollStartedLine, failed);
    ASSERT_NE(started1, std::string::npos);
    EXPECT_NE(Find(lines, Result("1", 1, 0), started1), std::string::npos);
    EXPECT_EQ(t.State()["users"][0]["fingers"], json::array({1}));
}

TEST_P(ZkEnroll, AResultThatNeverComesEndsTheEnrollmentAfterTheWait) {
    const bool tft = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, EnrollState(tft, json::array({-1}))));
    std::vector<std::string> lines;
    LiveEvents live([&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(live.Connect(Address(t), 1));
    EXPECT_EQ(live.Enroll({"1", "Dana", 3, 0, 1500}), EnrollOutcome::kNoResult);
    EXPECT_EQ(Find(lines, "לא התקבלה תוצאה לאצבע 0 תוך 2 שניות; ההטמעה הופסקה"), lines.size() - 1);
    // Only the first finger was ever started.
    EXPECT_EQ(Find(lines, kEnrollStartedLine, Find(lines, kEnrollStartedLine) + 1), std::string::npos);
}

TEST_P(ZkEnroll, AFingerTheTerminalRefusesIsNamedWithTheReason) {
    const bool tft = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, EnrollState(tft, json::array()), {"error_at_command=61"}));
    std::vector<std::string> lines;
    LiveEvents live([&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(live.Connect(Address(t), 1));
    EXPECT_EQ(live.Enroll({"1", "Dana", 2, 0, 20000}), EnrollOutcome::kFingerNotStarted);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "אצבע 0 לא התחילה: השעון סירב (-4); ההטמעה הופסקה");
}

TEST_P(ZkEnroll, AnEmployeeTheTerminalRefusesIsSaid) {
    const bool tft = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, EnrollState(tft, json::array()), {"error_at_command=USER_WRQ"}));
    std::vector<std::string> lines;
    LiveEvents live([&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(live.Connect(Address(t), 1));
    EXPECT_EQ(live.Enroll({"5", "Eli", 1, 0, 20000}), EnrollOutcome::kUserRefused);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "רישום העובד 5 בשעון נכשל: השעון סירב (-4)");
    EXPECT_EQ(Find(lines, kEnrollStartedLine), std::string::npos);
}

TEST_P(ZkEnroll, ANewEmployeeIsAnnouncedToEveryListeningClient) {
    const bool tft = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, EnrollState(tft, json::array())));
    std::vector<std::string> lines;
    LiveEvents live([&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(live.Connect(Address(t), 1));
    ZkClient other;
    ASSERT_TRUE(t.Open(other));
    ASSERT_TRUE(other.zkSetUserInfoText(1, "812", "Gil", "", 0, true));
    for (int i = 0; i < 100 && lines.empty(); ++i) ASSERT_TRUE(live.Wait(100));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "רישום עובד חדש: מספר עובד 812");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZkEnroll, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Tft" : "Lcd"); });

}  // namespace

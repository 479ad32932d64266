// varnel-cli users, employees, events and enroll against varnel-sim over
// loopback: what they print (never a password), their exit statuses, and
// what the terminal's state then holds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/employee_rows.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

using namespace varnel::test;
using nlohmann::json;

namespace {

class CliPeople : public ::testing::TestWithParam<bool> {
protected:
    void Start(json enroll = json::object()) {
        json state = {{"kind", GetParam() ? "TFT" : "LCD"},
                      {"punches", json::array()},
                      {"users", json::array({{{"user", "1"}, {"name", "Dana"}, {"password", "1234"}, {"card", 555}},
                                             {{"user", "2"}, {"name", "Eli"}, {"privilege", 3}}})},
                      {"enroll", enroll}};
        fleet.Add("zk", state);
        ASSERT_TRUE(fleet.Start()) << fleet.error;
        TerminalSpec t;
        t.name = "כניסה";
        t.ip = fleet.Address(0);
        AddTerminalRow(home.Path(), t);
        TerminalSpec other;
        other.id = 2;
        other.name = "suprema";
        other.family = "1";
        other.ip = "127.0.0.1:1";
        AddTerminalRow(home.Path(), other);
    }
    const json* User(const std::string& n) {
        state = fleet.State(0);
        for (const auto& u : state["users"])
            if (u["user"] == n) return &u;
        return nullptr;
    }
    void TearDown() override { fleet.Stop(); }

    TempFolder home;
    SimFleet fleet{home.Path()};
    json state;
};

TEST_P(CliPeople, UsersListsAddsAndDeletesWithoutShowingPasswords) {
    Start();
    CliRun r = RunCli(home.Path(), {"users", "כניסה", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json list = json::parse(r.out);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["number"], "1");
    EXPECT_EQ(list[0]["password_set"], true);
    EXPECT_EQ(list[0]["card"], 555);
    EXPECT_EQ(list[1]["privilege"], "manager");
    EXPECT_EQ(list[1]["password_set"], false);
    EXPECT_EQ(r.out.find("1234"), std::string::npos);
    EXPECT_EQ(r.err.find("1234"), std::string::npos);

    r = RunCli(home.Path(), {"users", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\tDana\t****\tuser\t555\tyes\n2\tEli\t\tmanager\t\tyes\n");

    r = RunCli(home.Path(), {"users", "1", "add", "300", "--name", "Noa", "--password", "4321", "--privilege",
                             "manager", "--card", "4000000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("4321"), std::string::npos);
    const json* u = User("300");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ((*u)["password"], "4321");
    EXPECT_EQ((*u)["privilege"], 3);
    EXPECT_EQ((*u)["card"], 4000000000u);

    r = RunCli(home.Path(), {"users", "1", "delete", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(User("2"), nullptr);
    r = RunCli(home.Path(), {"users", "1", "delete", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("employee 2 was not deleted"), std::string::npos);
}

TEST_P(CliPeople, UsageErrorsAndTerminalsThatCannotServe) {
    Start();
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"users"}, 2},
        {{"users", "1", "add", "12a", "--name", "x"}, 2},
        {{"users", "1", "add", "12", "--name", "x", "--card", "4294967296"}, 2},
        {{"users", "1", "add", "12"}, 2},
        {{"users", "1", "add", "12", "--name", "x", "--privilege", "boss"}, 2},
        {{"users", "1", "--name", "x"}, 2},
        {{"users", "1", "remove", "2"}, 2},
        {{"users", "nosuch"}, 1},
        {{"users", "suprema"}, 1},
        {{"enroll", "1", "12", "--name", "x", "--fingers", "0"}, 2},
        {{"enroll", "1", "12", "--name", "x"}, 2},
        {{"events", "1", "--seconds", "x"}, 2},
        {{"events", "suprema"}, 1},
        {{"employees", "x"}, 2},
    };
    for (const auto& c : cases) {
        const CliRun r = RunCli(home.Path(), c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(r.status, c.status) << line << r.err;
    }
    EXPECT_EQ(fleet.State(0)["users"].size(), 2u);
}

TEST_P(CliPeople, EmployeesPrintsTheTableWithPasswordsMasked) {
    Start();
    AddEmployeeRow(home.Path(), {9, "Nine", "secret", "מנהל", "77", "כן"});
    AddEmployeeRow(home.Path(), {4, "Four", "", "משתמש", "", "לא"});
    CliRun r = RunCli(home.Path(), {"employees"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4\tFour\t\tמשתמש\t\tלא\n9\tNine\t****\tמנהל\t77\tכן\n");
    r = RunCli(home.Path(), {"employees", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    EXPECT_EQ(json::parse(r.out)[1]["password_set"], true);
}

TEST_P(CliPeople, EventsPrintsEachLineOldestFirstUntilStopped) {
    Start();
    const pid_t pid = StartCli(home.Path(), {"events", "1"});
    // Punch until the watcher has connected and shows it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string out;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(fleet.Control(fleet.Address(0) + " finger 2"), "ok");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        out = ReadFile(home.Path() + "cli.out");
        if (out.find("רשומת נוכחות") != std::string::npos) break;
    }
    ASSERT_EQ(fleet.Control(fleet.Address(0) + " card 555"), "ok");
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        out = ReadFile(home.Path() + "cli.out");
        if (out.find("זיהוי: כרטיס") != std::string::npos) break;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Each line whole, the card's three after the finger's.
    const size_t card = out.find("העברת כרטיס:555\n");
    ASSERT_NE(card, std::string::npos) << out;
    EXPECT_LT(out.find("העברת טביעת אצבע: עובד מספר 2\n"), card);
    EXPECT_LT(card, out.find("העברת טביעת אצבע: עובד מספר 1\n", card));
    EXPECT_EQ(out.back(), '\n');
}

TEST_P(CliPeople, EnrollTwoFingersAndAResultThatNeverComes) {
    Start({{"delay_ms", 60}, {"results", json::array({0, 0, -1})}});
    CliRun r = RunCli(home.Path(), {"enroll", "1", "812", "--name", "Gil", "--fingers", "2", "--privilege", "manager"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("מס. טביעת אצבע: 1 , תוצאה: 0"), std::string::npos) << r.out;
    const json* u = User("812");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ((*u)["fingers"], json::array({0, 1}));
    EXPECT_EQ((*u)["privilege"], 3);

    WriteFile(home.Path() + "config.ini", "[Config]\r\nEnrollWaitSeconds=1\r\n");
    r = RunCli(home.Path(), {"enroll", "1", "813", "--name", "Hen", "--fingers", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("לא התקבלה תוצאה לאצבע 0 תוך 1 שניות; ההטמעה הופסקה"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CliPeople, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Tft" : "Lcd"); });

}  // namespace

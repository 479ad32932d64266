// The date and time update in-process against varnel-sim: each checked,
// active row through its own family, with the exact lines and icons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "clock/date_time_update.h"
#include "support/captured_operator.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "terminals/terminal_list.h"

namespace varnel::test {
namespace {

using nlohmann::json;

std::string LocalNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
    return b;
}

TerminalRow MakeRow(const std::string& name, const std::string& address, const std::string& family,
                    bool checked, const std::string& active = "1") {
    TerminalRow r;
    r.cells = {name, "1", "רשת", address, "", "", active, family, "", "1"};
    r.checked = checked;
    return r;
}

// The terminals one after the other, and connected ahead of their turn: the
// same lines, icons and clocks.
class DateTimeUpdateAtOnce : public ::testing::TestWithParam<int> {};

TEST_P(DateTimeUpdateAtOnce, EachCheckedActiveRowIsSetThroughItsOwnFamily) {
    // A zone far from UTC, so a shifted Suprema value would show.
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    ::setenv("TZ", "NZST-12NZDT,M9.5.0,M4.1.0/3", 1);
    ::tzset();

    AppHome home;
    WriteFile(home.File("config.ini"), "[Config]\r\nTerminalsAtOnce=" + std::to_string(GetParam()) + "\r\n");
    TempFolder simFolder;
    SimFleet sims(simFolder.Path());
    const json zkState = {{"kind", "TFT"}, {"punches", json::array()}};
    const json supremaState = {{"device_id", 1234567}, {"device_type", 1}, {"log", json::array()}};
    size_t zk = sims.Add("zk", zkState);
    size_t su = sims.Add("suprema", supremaState);
    size_t zkBad = sims.Add("zk", zkState, {"error_at_command=SET_TIME"});
    size_t suBad = sims.Add("suprema", supremaState, {"error=BS_SetTime:3"});
    size_t idle = sims.Add("zk", zkState);
    ASSERT_TRUE(sims.Start()) << sims.error;
    const std::string host = sims.Address(zk).substr(0, sims.Address(zk).rfind(':'));

    TerminalList list;
    SetupListColumns(list);
    list.AddRow(MakeRow("ZK", sims.Address(zk), "0", true));
    list.AddRow(MakeRow("Unchecked", sims.Address(idle), "0", false));
    list.AddRow(MakeRow("Suprema", sims.Address(su), "1", true));
    list.AddRow(MakeRow("Inactive", sims.Address(idle), "1", true, "0"));
    list.AddRow(MakeRow("ZK refuses", sims.Address(zkBad), "0", true));
    list.AddRow(MakeRow("Suprema refuses", sims.Address(suBad), "1", true));
    list.AddRow(MakeRow("Nobody", host + ":9", "0", true));

    CapturedOperator op;
    std::vector<bool> button;
    const std::string before = LocalNow();
    DateTimeSummary s = DateTimeUpdate(list, [&](bool on) { button.push_back(on); });
    const std::string after = LocalNow();

    const std::vector<std::string> expected = {
        "אנא המתן. מתחבר לשעון 'ZK'......",
        "התחברות לשעון 'ZK' הצליחה",
        "עדכון שעה בשעון 'ZK' הצליח",
        "אנא המתן. מתחבר לשעון 'Suprema'......",
        "התחברות לשעון 'Suprema' הצליחה",
        "עדכון שעה בשעון 'Suprema' הצליח",
        "אנא המתן. מתחבר לשעון 'ZK refuses'......",
        "התחברות לשעון 'ZK refuses' הצליחה",
        "עדכון שעה בשעון 'ZK refuses' לא הצליח",
        "אנא המתן. מתחבר לשעון 'Suprema refuses'......",
        "התחברות לשעון 'Suprema refuses' הצליחה",
        "עדכון שעה בשעון 'Suprema refuses' לא הצליח",
        "אנא המתן. מתחבר לשעון 'Nobody'......",
        "התחברות לשעון 'Nobody' נכשלה",
        "הסתיים עדכון תאריך/שעה בשעונים",
    };
    EXPECT_EQ(op.lines, expected);
    std::vector<std::string> icons;
    for (const auto& r : list.Rows()) icons.push_back(r.icon);
    EXPECT_EQ(icons, (std::vector<std::string>{"ok", "disconnect", "ok", "disconnect", "bad", "bad", "disconnect"}));
    EXPECT_EQ(button, (std::vector<bool>{false, true}));
    EXPECT_EQ(s.selected, 5);
    EXPECT_EQ(s.failed, 3);

    sims.Stop();
    // Both families got the local wall-clock time, not a zone-shifted one.
    const std::string zkSet = sims.State(zk)["clock"]["last_set"].get<std::string>();
    const std::string suSet = sims.State(su)["clock"].get<std::string>();
    for (const std::string& set : {zkSet, suSet}) {
        EXPECT_LE(before, set);
        EXPECT_LE(set, after);
    }
    EXPECT_FALSE(sims.State(idle).contains("clock") && sims.State(idle)["clock"].contains("last_set") &&
                 !sims.State(idle)["clock"]["last_set"].get<std::string>().empty());

    if (oldTz) ::setenv("TZ", savedTz.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

INSTANTIATE_TEST_SUITE_P(Setting, DateTimeUpdateAtOnce, ::testing::Values(1, 16));

TEST(DateTimeUpdate, NoCheckedActiveRowContactsNothing) {
    AppHome home;
    TerminalList list;
    SetupListColumns(list);
    list.AddRow(MakeRow("Unchecked", "127.0.0.1:9", "0", false));
    list.AddRow(MakeRow("Inactive", "127.0.0.1:9", "1", true, "0"));
    CapturedOperator op;
    DateTimeSummary s = DateTimeUpdate(list);
    EXPECT_EQ(op.lines, std::vector<std::string>{"לא נבחרו שעונים לעדכון"});
    EXPECT_EQ(s.selected, 0);
    for (const auto& r : list.Rows()) EXPECT_EQ(r.icon, kIconDisconnect);
}

}  // namespace
}  // namespace varnel::test

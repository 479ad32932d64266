// The management list's right-click commands and the device information
// read, in-process against varnel-sim: the lines the operator sees, what the
// terminal ends up holding, and what is stored only when it accepted.
#include <gtest/gtest.h>

#include <deque>

#include "devices/device_info.h"
#include "devices/terminal_commands.h"
#include "sdk/session.h"
#include "sdk/zk/zk_client.h"
#include "support/captured_operator.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"

namespace varnel::test {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// Answers the input boxes from a script, in order; an empty script means
// nobody answers (as Cancel).
class ScriptedOperator : public CapturedOperator {
public:
    std::optional<std::string> Input(const std::string& prompt, const std::string& title,
                                     const std::string&) override {
        asked.push_back(title + "|" + prompt);
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> asked;
};

class RecordingHost : public TerminalCommandHost {
public:
    bool StoreIp(const std::string& ip) override {
        stored.push_back("ip=" + ip);
        return true;
    }
    bool StoreMachineNumber(const std::string& n) override {
        stored.push_back("number=" + n);
        return true;
    }
    void OpenProjects() override { stored.push_back("projects"); }
    std::vector<std::string> stored;
};

void MakeCurrent(const std::string& name, const std::string& address, const std::string& family = "0",
                 const std::string& type = "רשת") {
    TerminalRow r;
    r.cells = {name, "1", type, address, "", "", "1", family, "", "1"};
    SelectTerminalRow(r);
}

Lines Connected(const std::string& name) {
    return {"אנא המתן. מתחבר לשעון '" + name + "'......", "התחברות לשעון '" + name + "' הצליחה"};
}

Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kWait = "אנא המתן בסבלנות עד סיום הפעולה...";

json TerminalState() {
    return {{"kind", "TFT"},
            {"punches", json::array()},
            {"serial", "OGT2120045100"},  // the state names it; else each listener has its own
            {"users",
             {{{"user", "1"}, {"name", "Boss"}, {"privilege", 3}}, {{"user", "2"}, {"name", "Worker"}, {"privilege", 0}}}}};
}

class TerminalCommands : public ::testing::Test {
protected:
    void SetUp() override {
        good = fleet.Add("zk", TerminalState());
        noWrites = fleet.Add("zk", TerminalState(), {"error_at_command=OPTIONS_WRQ"});
        noReads = fleet.Add("zk", TerminalState(), {"error_at_command=OPTIONS_RRQ"});
        noAdmin = fleet.Add("zk", TerminalState(), {"error_at_command=CLEAR_ADMIN"});
        noRestart = fleet.Add("zk", TerminalState(), {"error_at_command=RESTART"});
        ASSERT_TRUE(fleet.Start()) << fleet.error;
        zk::ZKS().SetTimeouts(2000, 3000);
    }
    void TearDown() override { zk::ZKS().zkDisconnect(); }

public:
    AppHome home;
    TempFolder simFolder;
    SimFleet fleet{simFolder.Path()};
    size_t good = 0, noWrites = 0, noReads = 0, noAdmin = 0, noRestart = 0;
};

struct CommandCase {
    const char* what;
    int id;
    std::vector<std::optional<std::string>> answers;
    size_t TerminalCommands::*terminal;
    CommandResult result;
    Lines lines;  // after the connecting lines when `connects`
    bool connects;
    std::vector<std::string> stored;
};

TEST_F(TerminalCommands, EachCommandSaysWhatTheTerminalDidAndStoresOnlyWhatItTook) {
    const std::string port = fleet.Address(good).substr(fleet.Address(good).rfind(':'));
    const CommandCase cases[] = {
        {"new IP address", kCmdSetIp, {"10.1.2.3"}, &TerminalCommands::good, CommandResult::Done,
         {kWait, "שינוי כתובת רשת בוצע בהצלחה"}, true, {"ip=10.1.2.3" + port}},
        {"IP address refused by the terminal", kCmdSetIp, {"10.1.2.3"}, &TerminalCommands::noWrites,
         CommandResult::Refused, {kWait, "שינוי כתובת רשת נכשל: השעון סירב (-4)"}, true, {}},
        {"IP address that is no address", kCmdSetIp, {"10.1.2"}, &TerminalCommands::good, CommandResult::BadInput,
         {"כתובת IP לא תקינה '10.1.2': יש להזין ארבעה מספרים בין 0 ל-255 מופרדים בנקודות"}, false, {}},
        {"IP address with a second setting", kCmdSetIp, {"10.1.2.3\nMAC=1"}, &TerminalCommands::good,
         CommandResult::BadInput,
         {"כתובת IP לא תקינה '10.1.2.3\nMAC=1': יש להזין ארבעה מספרים בין 0 ל-255 מופרדים בנקודות"}, false, {}},
        {"IP box cancelled", kCmdSetIp, {std::nullopt}, &TerminalCommands::good, CommandResult::Cancelled, {}, false,
         {}},
        {"IP box left empty", kCmdSetIp, {""}, &TerminalCommands::good, CommandResult::Cancelled, {}, false, {}},
        {"new number 007", kCmdSetNumber, {"007"}, &TerminalCommands::good, CommandResult::Done,
         {kWait, "שינוי מספר שעון בוצע בהצלחה"}, true, {"number=7"}},
        {"new number 254", kCmdSetNumber, {"254"}, &TerminalCommands::good, CommandResult::Done,
         {kWait, "שינוי מספר שעון בוצע בהצלחה"}, true, {"number=254"}},
        {"new number refused by the terminal", kCmdSetNumber, {"5"}, &TerminalCommands::noWrites,
         CommandResult::Refused, {kWait, "שינוי מספר שעון נכשל: השעון סירב (-4)"}, true, {}},
        {"number 0", kCmdSetNumber, {"0"}, &TerminalCommands::good, CommandResult::Cancelled, {}, false, {}},
        {"number 255", kCmdSetNumber, {"255"}, &TerminalCommands::good, CommandResult::Cancelled, {}, false, {}},
        {"number that is a word", kCmdSetNumber, {"five"}, &TerminalCommands::good, CommandResult::Cancelled, {},
         false, {}},
        {"number box cancelled", kCmdSetNumber, {std::nullopt}, &TerminalCommands::good, CommandResult::Cancelled,
         {}, false, {}},
        {"shortcut keys: the session only", kCmdShortcutKeys, {}, &TerminalCommands::good, CommandResult::Done, {},
         true, {}},
        {"MAC address", kCmdShowMac, {}, &TerminalCommands::good, CommandResult::Done,
         {"כתובת רשת פיסית: 00:17:61:10:A2:3C"}, true, {}},
        {"MAC address refused", kCmdShowMac, {}, &TerminalCommands::noReads, CommandResult::Refused,
         {"כתובת רשת פיסית: ", "קריאת כתובת MAC נכשלה: השעון סירב (-4)"}, true, {}},
        {"serial number", kCmdShowSerial, {}, &TerminalCommands::good, CommandResult::Done,
         {"מספר סריאלי: OGT2120045100"}, true, {}},
        {"serial number refused", kCmdShowSerial, {}, &TerminalCommands::noReads, CommandResult::Refused,
         {"מספר סריאלי: ", "קריאת מספר סריאלי נכשלה: השעון סירב (-4)"}, true, {}},
        {"clear administrators", kCmdClearAdmins, {}, &TerminalCommands::good, CommandResult::Done,
         {"הרשאות הניהול נמחקו בהצלחה"}, true, {}},
        {"clear administrators refused", kCmdClearAdmins, {}, &TerminalCommands::noAdmin, CommandResult::Refused,
         {"מחיקת הרשאות הניהול נכשלה: השעון סירב (-4)"}, true, {}},
        {"restart", kCmdRestart, {}, &TerminalCommands::good, CommandResult::Done,
         {"מפעיל את השעון מחדש. אנא המתינו בסבלנות..."}, true, {}},
        {"restart refused", kCmdRestart, {}, &TerminalCommands::noRestart, CommandResult::Refused,
         {"מפעיל את השעון מחדש. אנא המתינו בסבלנות...", "אתחול השעון נכשל: השעון סירב (-4)"}, true, {}},
        {"delete user: the session only", kCmdDeleteUser, {}, &TerminalCommands::good, CommandResult::Done, {},
         true, {}},
        {"projects window", kCmdProjects, {}, &TerminalCommands::good, CommandResult::Done, {}, true,
         {"projects"}},
        {"dismissed menu", 0, {}, &TerminalCommands::good, CommandResult::Cancelled, {}, false, {}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.what;
        MakeCurrent(name, fleet.Address(this->*c.terminal));
        ScriptedOperator op;
        op.answers.assign(c.answers.begin(), c.answers.end());
        RecordingHost host;
        EXPECT_EQ(RunTerminalCommand(c.id, host), c.result);
        EXPECT_EQ(op.lines, c.connects ? Connected(name) + c.lines : c.lines);
        EXPECT_EQ(host.stored, c.stored);
        EXPECT_TRUE(op.answers.empty()) << "an answer was not asked for";
    }
    fleet.Stop();
    const json g = fleet.State(good);
    EXPECT_EQ(g["ip"], "10.1.2.3");
    EXPECT_EQ(g["params"]["2"], 254);
    EXPECT_EQ(g["restarts"], 1);
    for (const auto& u : g["users"]) EXPECT_EQ(u["privilege"], 0);
    // The refusing terminals kept everything.
    EXPECT_EQ(fleet.State(noWrites)["ip"], "192.168.1.201");
    EXPECT_EQ(fleet.State(noWrites)["params"]["2"], 1);
    EXPECT_EQ(fleet.State(noAdmin)["users"][0]["privilege"], 3);
    EXPECT_EQ(fleet.State(noRestart)["restarts"], 0);
}

TEST_F(TerminalCommands, InputBoxesAskWithTheirPromptsAndTitles) {
    MakeCurrent("Gate", fleet.Address(good));
    ScriptedOperator op;
    RecordingHost host;
    RunTerminalCommand(kCmdSetIp, host);
    RunTerminalCommand(kCmdSetNumber, host);
    EXPECT_EQ(op.asked, (std::vector<std::string>{"לשעון IP עדכון כתובת|לשעון IP הכנס כתובת",
                                                  "עדכון מספר שעון|הכנס מספר שעון חדש(1-254)"}));
    EXPECT_TRUE(op.lines.empty());
}

TEST_F(TerminalCommands, NoSessionMeansNothingSentAndNothingStored) {
    const std::string host = fleet.Address(good).substr(0, fleet.Address(good).rfind(':'));
    MakeCurrent("Nobody", host + ":9");
    ScriptedOperator op;
    op.answers = {"10.1.2.3"};
    RecordingHost rec;
    EXPECT_EQ(RunTerminalCommand(kCmdSetIp, rec), CommandResult::NotConnected);
    EXPECT_EQ(op.lines, (Lines{"אנא המתן. מתחבר לשעון 'Nobody'......", "התחברות לשעון 'Nobody' נכשלה"}));
    EXPECT_TRUE(rec.stored.empty());
}

TEST_F(TerminalCommands, SupremaRowsAndBadMachineNumbersAreNotAddressed) {
    ScriptedOperator op;
    RecordingHost host;
    MakeCurrent("Door", fleet.Address(good), "1");
    for (int id = 1; id <= 9; ++id) EXPECT_EQ(RunTerminalCommand(id, host), CommandResult::NotZk) << id;
    EXPECT_TRUE(op.asked.empty());
    ASSERT_EQ(op.lines.size(), 9u);
    EXPECT_EQ(op.lines[0], "פקודות השעון מיועדות לשעוני ZK בלבד: השעון 'Door' הוא שעון Suprema");

    op.lines.clear();
    TerminalRow r;
    r.cells = {"Odd", "x1", "רשת", fleet.Address(good), "", "", "1", "0", "", "1"};
    SelectTerminalRow(r);
    EXPECT_EQ(ShowTerminalMac(), CommandResult::BadInput);
    EXPECT_EQ(op.lines, (Lines{"מספר השעון 'x1' של השעון 'Odd' אינו מספר בין 1 ל-254; תקן אותו לפני שליחת פקודה"}));
    EXPECT_TRUE(host.stored.empty());
}

// Collects what a read shows.
struct InfoRecorder : DeviceInfoView {
    void NameLabel(const std::string& t) override { name = t; }
    void ConnectionStatus(const std::string& t) override { statuses.push_back(t); }
    void ClearRows() override { rows.clear(); }
    void AddRow(const DeviceInfoRow& r) override { rows.push_back(r.label + "=" + r.value); }
    std::string name;
    std::vector<std::string> statuses;
    std::vector<std::string> rows;
};

TEST(DeviceInfo, ReadsIdentityAndEveryParameterDecoded) {
    AppHome home;
    TempFolder simFolder;
    SimFleet fleet(simFolder.Path());
    json state = TerminalState();
    // Values that take every decoding branch.
    state["params"] = {{"3", 2},  {"4", 0},  {"9", 7},  {"10", 2}, {"11", 0},  {"12", 2},
                       {"13", 1}, {"14", 5}, {"15", 3}, {"16", 0}, {"25", 7},  {"35", 2}};
    const size_t t = fleet.Add("zk", state);
    const size_t bad = fleet.Add("zk", state, {"error_at_command=GET_VERSION"});
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    zk::ZKS().SetTimeouts(2000, 3000);

    MakeCurrent("Gate", fleet.Address(t));
    CapturedOperator op;
    InfoRecorder view;
    view.rows = {"left from before"};
    DeviceInfoOutcome o = GetDeviceInfo(view);
    EXPECT_TRUE(o.Complete());
    EXPECT_EQ(view.name, "שם השעון: Gate");
    EXPECT_EQ(view.statuses, (std::vector<std::string>{" אנא המתן בזמן ההתחברות לשעון...", "חיבור לשעון הצליח"}));
    EXPECT_EQ(op.lines, Connected("Gate"));
    ASSERT_EQ(view.rows.size(), 40u);
    const std::vector<std::string> expected = {
        "IP Address=192.168.1.201",
        "MAC Address=00:17:61:10:A2:3C",
        "Device SN=OGT2120045100",
        "Device Model=F18",
        "Firmware Version=Ver 6.60 Apr 28 2015",
        "Max Number Of Managers=10",
        "Machine Number=1",
        "Language=Koreaמ",
        "Auto Shutdown Device After=0 Minutes",
        "Control signal to door lock output=6",
        "Max num of Attedance alarm=99",
        "Max num of manage newsreel alarm=99",
        "Minimum interval between two records=0",
        "Baud Rate=115200 bps",
        "Parity=Odd",
        "Stop Bits=1",
        "Data segmentation sign=2",
        "Network Communication=YES",
        "RS232 Communication=5",
        "RS485 Communication=",
        "Voice Prompt Enabled=NO",
    };
    EXPECT_EQ(std::vector<std::string>(view.rows.begin(), view.rows.begin() + 21), expected);
    EXPECT_EQ(view.rows[29], "1:1=7");
    EXPECT_EQ(view.rows[39], "1:1 Matching=");

    // Reading again gives one list, not two; a firmware the terminal will
    // not tell shows its failure text and the read goes on.
    MakeCurrent("Other", fleet.Address(bad));
    o = GetDeviceInfo(view);
    EXPECT_FALSE(o.Complete());
    EXPECT_EQ(o.identityFailures, 1);
    ASSERT_EQ(view.rows.size(), 40u);
    EXPECT_EQ(view.rows[4], "Firmware Version=*Unable to get version*");
}

TEST(DeviceInfo, ARefusedParameterEndsTheListAndFailuresShowTheirTexts) {
    AppHome home;
    TempFolder simFolder;
    SimFleet fleet(simFolder.Path());
    json state = TerminalState();
    state["refused_params"] = {10};
    const size_t t = fleet.Add("zk", state);
    const size_t noReads = fleet.Add("zk", TerminalState(), {"error_at_command=OPTIONS_RRQ"});
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    zk::ZKS().SetTimeouts(2000, 3000);
    CapturedOperator op;

    MakeCurrent("Gate", fleet.Address(t));
    InfoRecorder view;
    DeviceInfoOutcome o = GetDeviceInfo(view);
    EXPECT_EQ(o.stoppedAt, 10);
    ASSERT_EQ(view.rows.size(), 14u);
    EXPECT_EQ(view.rows.back(), "Baud Rate=115200 bps");
    EXPECT_EQ(view.statuses.back(), "חיבור לשעון הצליח");

    MakeCurrent("Mute", fleet.Address(noReads));
    o = GetDeviceInfo(view);
    EXPECT_EQ(o.identityFailures, 4);
    EXPECT_EQ(o.stoppedAt, 1);
    EXPECT_EQ(view.rows, (std::vector<std::string>{"IP Address=*Unable to get IP*", "MAC Address=*Unable to get MAC*",
                                                   "Device SN=*Unable to get SN*",
                                                   "Device Model=*Unable to get Product code*",
                                                   "Firmware Version=Ver 6.60 Apr 28 2015"}));

    // A connection type the terminal cannot be reached by: no attempt.
    op.lines.clear();
    MakeCurrent("Nowhere", fleet.Address(t), "0", "מודם");
    o = GetDeviceInfo(view);
    EXPECT_FALSE(o.connected);
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(view.statuses.back(), "חיבור לשעון נכשל");
    EXPECT_EQ(view.name, "שם השעון: Nowhere");
    EXPECT_EQ(op.lines, (Lines{"אנא המתן. מתחבר לשעון 'Nowhere'......", "התחברות לשעון 'Nowhere' נכשלה"}));
}

}  // namespace
}  // namespace varnel::test

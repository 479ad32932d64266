// varnel-cli terminals | terminal add|edit|delete | info | command, run as a
// child process on a fresh application folder, against varnel-sim.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/run_cli.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"
#include "terminals/terminal_table.h"

namespace varnel::test {
namespace {

using nlohmann::json;

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

json Table(const std::string& home) {
    const CliResult r = RunVarnelCli(home, {"terminals", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
}

TEST(CliTerminals, AddListEditDeleteRoundTrip) {
    TempFolder home;
    struct Add {
        std::vector<std::string> args;
        const char* id;
    };
    const Add adds[] = {
        {{"--name", "Gate 'A'", "--number", "3", "--ip", "127.0.0.9:5005"}, "1"},
        {{"--name", "קומה 2", "--number", "4", "--serial", "3", "--baud", "9600", "--inactive"}, "2"},
        {{"--name", "Loading bay", "--number", "5", "--usb", "1", "--baud", "115200"}, "3"},
        {{"--name", "Door", "--number", "1", "--ip", "127.0.0.8", "--suprema"}, "4"},
        // A subcommand's words are not the program's command-line words.
        {{"--name", "/AUTO", "--number", "6", "--ip", "127.0.0.7"}, "5"},
    };
    for (const Add& a : adds) {
        std::vector<std::string> args = {"terminal", "add"};
        args.insert(args.end(), a.args.begin(), a.args.end());
        const CliResult r = RunVarnelCli(home.Path(), args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(a.id) + "\n");
    }
    EXPECT_FALSE(FileExists(home.File("Records.dat")));

    json t = Table(home.Path());
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0], json({{"ID", 1}, {"mName", "Gate 'A'"}, {"mID", "3"}, {"mConnectionType", "רשת"},
                          {"mIP", "127.0.0.9:5005"}, {"mCom", ""}, {"mComBPS", ""}, {"mActive", "1"},
                          {"isSuprema", "0"}, {"mRecords", ""}, {"mSN", ""}, {"mSite", ""}}));
    EXPECT_EQ(t[1]["mConnectionType"], "טורי");
    EXPECT_EQ(t[1]["mCom"], "3");
    EXPECT_EQ(t[1]["mComBPS"], "9600");
    EXPECT_EQ(t[1]["mActive"], "0");
    EXPECT_EQ(t[2]["mConnectionType"], "USB");
    EXPECT_EQ(t[3]["isSuprema"], "1");

    // The plain list: a header line, then one tab-separated line per row.
    const CliResult plain = RunVarnelCli(home.Path(), {"terminals"});
    const auto lines = LinesOf(plain.out);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "ID\tmName\tmID\tmConnectionType\tmIP\tmCom\tmComBPS\tmActive\tisSuprema\tmRecords\tmSN\tmSite");
    EXPECT_EQ(lines[2], "2\tקומה 2\t4\tטורי\t\t3\t9600\t0\t0\t\t\t");

    // Edit by exact name and by ID; only the given fields change.
    EXPECT_EQ(RunVarnelCli(home.Path(), {"terminal", "edit", "Gate 'A'", "--name", "Gate 'B'", "--number", "9"}).status,
              0);
    EXPECT_EQ(RunVarnelCli(home.Path(), {"terminal", "edit", "4", "--zk", "--inactive", "--serial", "2", "--baud",
                                         "19200"})
                  .status,
              0);
    EXPECT_EQ(RunVarnelCli(home.Path(), {"terminal", "edit", "2", "--active", "--ip", "10.0.0.2"}).status, 0);
    t = Table(home.Path());
    EXPECT_EQ(t[0]["mName"], "Gate 'B'");
    EXPECT_EQ(t[0]["mID"], "9");
    EXPECT_EQ(t[0]["mIP"], "127.0.0.9:5005");
    EXPECT_EQ(t[3]["isSuprema"], "0");
    EXPECT_EQ(t[3]["mActive"], "0");
    EXPECT_EQ(t[3]["mConnectionType"], "טורי");
    EXPECT_EQ(t[3]["mIP"], "127.0.0.8");  // kept, only not shown for a serial terminal
    EXPECT_EQ(t[3]["mComBPS"], "19200");
    EXPECT_EQ(t[1]["mConnectionType"], "רשת");
    EXPECT_EQ(t[1]["mCom"], "3");
    EXPECT_EQ(t[1]["mActive"], "1");

    EXPECT_EQ(RunVarnelCli(home.Path(), {"terminal", "delete", "Loading bay"}).status, 0);
    EXPECT_EQ(RunVarnelCli(home.Path(), {"terminal", "delete", "3"}).status, 1);
    t = Table(home.Path());
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[2]["ID"], 4);
    // The freed ID in the middle is not reused.
    EXPECT_EQ(RunVarnelCli(home.Path(), {"terminal", "add", "--name", "New", "--number", "7", "--ip", "10.0.0.7"}).out,
              "6\n");
}

struct Refusal {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* says;
};

TEST(CliTerminals, RefusalsSayWhyWithTheirStatus) {
    TempFolder home;
    AddTerminalRow(home.Path(), {1, "Twin", "1", "רשת", "10.0.0.1", "", "", "1", "0", ""});
    AddTerminalRow(home.Path(), {2, "Twin", "2", "רשת", "10.0.0.2", "", "", "1", "0", ""});
    const std::vector<std::string> add = {"terminal", "add", "--name", "X", "--ip", "10.0.0.3"};
    auto with = [&](std::vector<std::string> more) {
        auto args = add;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const Refusal cases[] = {
        {"number 0", with({"--number", "0"}), 2, "אנא הכנס מספר שעון"},
        {"number 255", with({"--number", "255"}), 2, "אנא הכנס מספר שעון"},
        {"number with letters", with({"--number", "1a"}), 2, "אנא הכנס מספר שעון"},
        {"name with a line end", {"terminal", "add", "--name", "A\nB", "--number", "1", "--ip", "10.0.0.3"}, 2,
         "אנא הכנס שם שעון"},
        {"blank name", {"terminal", "add", "--name", " ", "--number", "1", "--ip", "10.0.0.3"}, 2,
         "אנא הכנס שם שעון"},
        {"IP with a control character", {"terminal", "add", "--name", "A", "--number", "1", "--ip", "10.0.0.3\t"},
         2, "אנא הכנס כתובת IP"},
        {"no number", add, 2, "--number is missing"},
        {"two ways", with({"--number", "1", "--serial", "2", "--baud", "9600"}), 2, "only one of"},
        {"serial without a rate", {"terminal", "add", "--name", "S", "--number", "1", "--serial", "2"}, 2,
         "need --baud"},
        {"unknown option", with({"--number", "1", "--colour", "red"}), 2, "unknown option --colour"},
        {"option without its value", {"terminal", "add", "--name"}, 2, "--name needs a value"},
        {"no action", {"terminal"}, 2, "add, edit or delete"},
        {"edit with nothing", {"terminal", "edit", "1"}, 2, "nothing to change"},
        {"edit of nobody", {"terminal", "edit", "Nobody", "--number", "2"}, 1, "no terminal has the ID or the name"},
        {"edit of a shared name", {"terminal", "edit", "Twin", "--number", "2"}, 1, "several terminals"},
        {"edit to a bad number", {"terminal", "edit", "1", "--number", "300"}, 2, "אנא הכנס מספר שעון"},
        {"list with a stray word", {"terminals", "all"}, 2, "unexpected all"},
        // Bounds and forms of every text field.
        {"a 100,000-letter name", {"terminal", "add", "--name", std::string(100000, 'n'), "--number", "1", "--ip",
                                   "10.0.0.3"},
         2, "אנא הכנס שם שעון"},
        {"a format text as the IP", {"terminal", "add", "--name", "X", "--number", "1", "--ip", "%s%n"}, 2, "אנא הכנס כתובת IP"},
        {"an IP with a bad part", {"terminal", "add", "--name", "X", "--number", "1", "--ip", "10.0.0.300"}, 2, "אנא הכנס כתובת IP"},
        {"an IP with port 0", {"terminal", "add", "--name", "X", "--number", "1", "--ip", "10.0.0.3:0"}, 2, "אנא הכנס כתובת IP"},
        {"letters as COM and baud", {"terminal", "add", "--name", "S", "--number", "1", "--serial", "abc", "--baud",
                                     "xyz"},
         2, "אנא הכנס COM"},
        {"letters as baud", {"terminal", "add", "--name", "S", "--number", "1", "--serial", "3", "--baud", "xyz"}, 2,
         "אנא הכנס קצב BPS"},
        {"a rate no terminal takes", {"terminal", "add", "--name", "S", "--number", "1", "--usb", "1", "--baud",
                                      "12345"},
         2, "אנא הכנס קצב BPS"},
        {"--id that is no ID", {"terminal", "delete", "--id", "x1"}, 2, "--id needs a terminal's ID"},
        {"--id of nobody", {"terminal", "delete", "--id", "99"}, 1, "no terminal has the ID 99"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult r = RunVarnelCli(home.Path(), c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const json t = Table(home.Path());
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0]["mID"], "1");
}

// A terminal named "3" beside a terminal whose ID is 3: "3" alone is
// refused, naming both; --id and --name choose.
TEST(CliTerminals, AnIdThatIsAnotherTerminalsNameIsAmbiguous) {
    TempFolder home;
    AddTerminalRow(home.Path(), {1, "3", "1", "רשת", "10.0.0.1", "", "", "1", "0", ""});
    AddTerminalRow(home.Path(), {2, "Hall", "2", "רשת", "10.0.0.2", "", "", "1", "0", ""});
    AddTerminalRow(home.Path(), {3, "Gate", "3", "רשת", "10.0.0.3", "", "", "1", "0", ""});
    AddTerminalRow(home.Path(), {4, "4", "4", "רשת", "10.0.0.4", "", "", "1", "0", ""});
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"terminal", "delete", "3"}, {"terminal", "edit", "3", "--number", "9"}, {"info", "3"},
             {"users", "3"}, {"events", "3", "--seconds", "1"}, {"workcodes", "3"}}) {
        SCOPED_TRACE(args[0]);
        const CliResult r = RunVarnelCli(home.Path(), args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("'3' is ambiguous: the ID of terminal 'Gate' and the name of terminal ID 1"),
                  std::string::npos)
            << r.err;
    }
    // A terminal whose name is its own ID is no ambiguity.
    CliResult r = RunVarnelCli(home.Path(), {"terminal", "edit", "4", "--number", "44"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunVarnelCli(home.Path(), {"terminal", "edit", "--id", "3", "--number", "33"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = RunVarnelCli(home.Path(), {"terminal", "delete", "--name", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json t = Table(home.Path());
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0]["mName"], "Hall");
    EXPECT_EQ(t[1]["mName"], "Gate");
    EXPECT_EQ(t[1]["mID"], "33");
    EXPECT_EQ(t[2]["mID"], "44");
    // With the name gone, "3" is the ID again.
    r = RunVarnelCli(home.Path(), {"terminal", "edit", "3", "--number", "30"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Table(home.Path())[1]["mID"], "30");
}

json ZkState() {
    return {{"kind", "TFT"},
            {"punches", json::array()},
            {"serial", "OGT2120045100"},  // the state names it; else each listener has its own
            {"params", {{"3", 2}}},
            {"users", {{{"user", "1"}, {"name", "Boss"}, {"privilege", 3}}}}};
}

TEST(CliTerminals, InfoAndCommandsAgainstTheSimulator) {
    TempFolder home, simFolder;
    WriteFile(home.File("config.ini"), "[Config]\r\nZkConnectTimeoutMs=2000\r\nZkReplyTimeoutMs=3000\r\n");
    SimFleet fleet(simFolder.Path());
    const size_t zk = fleet.Add("zk", ZkState());
    json refusing = ZkState();
    refusing["refused_params"] = {10};
    const size_t stubborn = fleet.Add("zk", refusing, {"error_at_command=OPTIONS_WRQ"});
    const size_t bs = fleet.Add("suprema", {{"device_id", 1}, {"device_type", 1}, {"log", json::array()}});
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    const std::string addr = fleet.Address(zk);
    const std::string port = addr.substr(addr.rfind(':'));
    const std::string host = addr.substr(0, addr.rfind(':'));
    auto cli = [&](std::vector<std::string> args) { return RunVarnelCli(home.Path(), std::move(args)); };
    ASSERT_EQ(cli({"terminal", "add", "--name", "Gate", "--number", "1", "--ip", addr}).out, "1\n");
    ASSERT_EQ(cli({"terminal", "add", "--name", "Stubborn", "--number", "1", "--ip", fleet.Address(stubborn)}).out,
              "2\n");
    ASSERT_EQ(cli({"terminal", "add", "--name", "Door", "--number", "1", "--ip", fleet.Address(bs), "--suprema"}).out,
              "3\n");
    ASSERT_EQ(cli({"terminal", "add", "--name", "Nobody", "--number", "1", "--ip", host + ":9"}).out, "4\n");

    // Device information: the window's rows, one per line.
    CliResult r = cli({"info", "Gate"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = LinesOf(r.out);
    ASSERT_EQ(lines.size(), 40u);
    EXPECT_EQ(lines[0], "IP Address\t192.168.1.201");
    EXPECT_EQ(lines[7], "Language\tKoreaמ");
    EXPECT_EQ(lines[39], "1:1 Matching\tNO");
    EXPECT_NE(r.err.find("התחברות לשעון 'Gate' הצליחה"), std::string::npos) << r.err;
    r = cli({"info", "1", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    const json rows = json::parse(r.out);
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_EQ(rows[13], json({{"label", "Baud Rate"}, {"value", "115200 bps"}}));
    r = cli({"info", "Stubborn"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LinesOf(r.out).size(), 14u);
    EXPECT_NE(r.err.find("parameter 10 (Parity)"), std::string::npos) << r.err;
    r = cli({"info", "Nobody"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("חיבור לשעון נכשל"), std::string::npos) << r.err;
    EXPECT_EQ(cli({"info"}).status, 2);

    struct Command {
        std::vector<std::string> args;
        int status;
        const char* says;  // on stdout (status lines) or stderr (usage)
    };
    const Command commands[] = {
        {{"Gate", "mac"}, 0, "כתובת רשת פיסית: 00:17:61:10:A2:3C"},
        {{"Gate", "serial"}, 0, "מספר סריאלי: OGT2120045100"},
        {{"Gate", "clear-admins"}, 0, "הרשאות הניהול נמחקו בהצלחה"},
        {{"Gate", "set-number", "7"}, 0, "שינוי מספר שעון בוצע בהצלחה"},
        // The terminal's own loopback address: the row still reaches it afterwards.
        {{"1", "set-ip", host}, 0, "שינוי כתובת רשת בוצע בהצלחה"},
        {{"Stubborn", "set-ip", "10.1.2.4"}, 1, "שינוי כתובת רשת נכשל: השעון סירב (-4)"},
        {{"Stubborn", "set-number", "8"}, 1, "שינוי מספר שעון נכשל: השעון סירב (-4)"},
        {{"Door", "mac"}, 1, "מיועדות לשעוני ZK בלבד"},
        {{"Nobody", "serial"}, 1, "התחברות לשעון 'Nobody' נכשלה"},
        {{"Gate", "set-ip", "10.1.2"}, 2, "dotted IPv4"},
        {{"Gate", "set-number", "255"}, 2, "1-254"},
        {{"Gate", "set-number"}, 2, "needs one value"},
        {{"Gate", "mac", "now"}, 2, "takes no value"},
        {{"Gate", "reboot"}, 2, "unknown command reboot"},
        {{"Ghost", "mac"}, 1, "no terminal has the ID or the name 'Ghost'"},
        {{"Gate", "restart"}, 0, "מפעיל את השעון מחדש. אנא המתינו בסבלנות..."},
    };
    for (const Command& c : commands) {
        std::vector<std::string> args = {"command"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[1] + " " + args[2]);
        r = cli(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }

    // What the terminals accepted is in the table; what they refused is not.
    const json t = Table(home.Path());
    EXPECT_EQ(t[0]["mID"], "7");
    EXPECT_EQ(t[0]["mIP"], host + port);
    EXPECT_EQ(t[1]["mID"], "1");
    EXPECT_EQ(t[1]["mIP"], fleet.Address(stubborn));
    fleet.Stop();
    const json s = fleet.State(zk);
    EXPECT_EQ(s["ip"], host);
    EXPECT_EQ(s["params"]["2"], 7);
    EXPECT_EQ(s["users"][0]["privilege"], 0);
    EXPECT_EQ(s["restarts"], 1);
    EXPECT_EQ(fleet.State(stubborn)["ip"], "192.168.1.201");
    // Every status line is in the log too.
    EXPECT_NE(ReadFile(home.File("log.txt")).find("שינוי מספר שעון בוצע בהצלחה"), std::string::npos);
}

TEST(CliTerminals, ATerminalWithACommunicationKeyIsReachedWithIt) {
    TempFolder home, simFolder;
    WriteFile(home.File("config.ini"), "[Config]\r\nZkConnectTimeoutMs=2000\r\nZkReplyTimeoutMs=3000\r\n");
    SimFleet fleet(simFolder.Path());
    json state = ZkState();
    state["comm_key"] = 4711;
    const size_t keyed = fleet.Add("zk", state);
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    ASSERT_EQ(RunVarnelCli(home.Path(), {"terminal", "add", "--name", "Keyed", "--number", "1", "--ip",
                                         fleet.Address(keyed)})
                  .out,
              "1\n");
    // Without its key the terminal will not talk.
    EXPECT_EQ(RunVarnelCli(home.Path(), {"command", "Keyed", "serial"}).status, 1);
    // Set the way the key's own commands set it.
    TerminalTable(home.Path() + "DB.sqlite").SetCommKey(1, "4711");
    CliResult r = RunVarnelCli(home.Path(), {"command", "Keyed", "serial"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("מספר סריאלי: OGT2120045100"), std::string::npos) << r.out;
    r = RunVarnelCli(home.Path(), {"info", "Keyed"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LinesOf(r.out).size(), 40u);
    // An edit keeps the key.
    EXPECT_EQ(RunVarnelCli(home.Path(), {"terminal", "edit", "Keyed", "--name", "Still keyed"}).status, 0);
    EXPECT_EQ(RunVarnelCli(home.Path(), {"command", "Still keyed", "mac"}).status, 0);
    EXPECT_EQ(ReadFile(home.File("log.txt")).find("4711"), std::string::npos);
}

}  // namespace
}  // namespace varnel::test

// varnel-cli dst, technician, workcodes, backup and --version as child
// processes against varnel-sim.
#include <gtest/gtest.h>

#include "support/run_cli.h"
#include "support/run_cli_input.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

namespace varnel::test {
namespace {

using nlohmann::json;

json Zk(const char* kind) { return {{"kind", kind}, {"punches", json::array()}}; }

TerminalSpec Row(int id, const std::string& name, const std::string& ip, const char* family = "0",
                 const char* active = "1") {
    TerminalSpec t;
    t.id = id;
    t.name = name;
    t.ip = ip;
    t.family = family;
    t.active = active;
    return t;
}

void FastTimeouts(const AppHome& home) {
    WriteFile(home.File("config.ini"), "[Config]\r\nZkConnectTimeoutMs=500\r\nZkReplyTimeoutMs=500\r\n");
}

TEST(CliTools, Version) {
    AppHome home;
    const CliResult r = RunVarnelCli(home.Path(), {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("varnel-cli ") + VARNEL_VERSION + "\n");
    const CliResult help = RunVarnelCli(home.Path(), {"--help"});
    for (const char* word : {"varnel-cli dst", "varnel-cli technician", "varnel-cli workcodes", "varnel-cli backup",
                             "--version"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

TEST(CliTools, DstUsageErrorsContactNothing) {
    AppHome home;
    const std::vector<std::vector<std::string>> bad = {
        {"dst"},
        {"dst", "--start", "27/03"},
        {"dst", "--start", "32/03", "--end", "25/10"},
        {"dst", "--start", "27-03", "--end", "25/10"},
        {"dst", "--start", "27/03", "--end", "25/10", "--start-time", "200"},
        {"dst", "--start", "27/03", "--end", "25/10", "--end-time", "2460"},
        {"dst", "--start", "25/10", "--end", "27/03"},
        {"dst", "--start", "27/03", "--end", "25/10", "--bogus", "1"},
    };
    for (const auto& args : bad) {
        const CliResult r = RunVarnelCli(home.Path(), args);
        EXPECT_EQ(r.status, 2) << args.size() << " " << r.err;
    }
    EXPECT_FALSE(FileExists(home.File("DB.sqlite"))) << "refused before anything was opened";
}

TEST(CliTools, DstActsOnEveryActiveZkTerminal) {
    AppHome home;
    FastTimeouts(home);
    SimFleet sims(home.Path());
    const size_t tft = sims.Add("zk", Zk("TFT"));
    const size_t lcd = sims.Add("zk", Zk("LCD"));
    const size_t inactive = sims.Add("zk", Zk("TFT"));
    const size_t su = sims.Add("suprema", {{"device_id", 1}, {"device_type", 1}, {"log", json::array()}});
    ASSERT_TRUE(sims.Start()) << sims.error;
    AddTerminalRow(home.Path(), Row(1, "A", sims.Address(tft)));
    AddTerminalRow(home.Path(), Row(2, "B", sims.Address(lcd)));
    AddTerminalRow(home.Path(), Row(3, "C", sims.Address(inactive), "0", "0"));
    AddTerminalRow(home.Path(), Row(4, "S", sims.Address(su), "1"));

    CliResult r = RunVarnelCli(home.Path(), {"dst", "--start", "27/03", "--end", "25/10", "--end-time", "0300"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("עדכון שעון קיץ/חורף בשעון 'A' הצליח"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 ZK terminal(s) taken, 2 set, 0 failed"), std::string::npos) << r.out;

    // A terminal that cannot be reached makes it a failure.
    AddTerminalRow(home.Path(), Row(5, "Gone", "127.0.0.1:9"));
    r = RunVarnelCli(home.Path(), {"dst", "--start", "27/03", "--end", "25/10"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("התחברות לשעון 'Gone' נכשלה"), std::string::npos) << r.out;

    sims.Stop();
    EXPECT_EQ(sims.State(tft)["daylight_saving"]["start"], "03270200");
    EXPECT_EQ(sims.State(lcd)["daylight_saving"]["end"], "10250200");
    EXPECT_EQ(sims.State(inactive)["daylight_saving"]["start"], "");
}

TEST(CliTools, TechnicianReadsThePasswordFromStdin) {
    AppHome home;
    FastTimeouts(home);
    SimFleet sims(home.Path());
    const size_t t = sims.Add("zk", Zk("TFT"));
    ASSERT_TRUE(sims.Start()) << sims.error;

    // Wrong, with a trailing blank, empty, or on the command line: nothing is sent.
    for (const char* input : {"1234\n", "4826 \n", "", "\n"}) {
        const CliResult r = RunVarnelCliWithInput(home.Path(), {"technician", sims.Address(t)}, input);
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_NE(r.err.find("wrong technician password"), std::string::npos);
    }
    EXPECT_EQ(RunVarnelCliWithInput(home.Path(), {"technician", sims.Address(t), "4826"}, "4826\n").status, 2);
    EXPECT_EQ(sims.State(t)["shortcut_keys"].size(), 0u);

    CliResult r = RunVarnelCliWithInput(home.Path(), {"technician", sims.Address(t)}, "4826\r\nrest\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Shorkey 7 Set\nעדכון הסתיים.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("4826"), std::string::npos) << "the password is never echoed";
    EXPECT_EQ(sims.State(t)["shortcut_keys"].size(), 7u);

    r = RunVarnelCliWithInput(home.Path(), {"technician", "127.0.0.1:9"}, "4826\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot connect"), std::string::npos);

    // The password moves with config.ini.
    WriteFile(home.File("config.ini"), "[Config]\r\nTechnicianPassword=s3cret\r\nZkReplyTimeoutMs=500\r\n");
    EXPECT_EQ(RunVarnelCliWithInput(home.Path(), {"technician", sims.Address(t)}, "4826\n").status, 1);
    EXPECT_EQ(RunVarnelCliWithInput(home.Path(), {"technician", sims.Address(t)}, "s3cret\n").status, 0);
}

TEST(CliTools, WorkcodesOnBothKinds) {
    AppHome home;
    FastTimeouts(home);
    SimFleet sims(home.Path());
    const size_t tft = sims.Add("zk", Zk("TFT"));
    const size_t lcd = sims.Add("zk", Zk("LCD"));
    ASSERT_TRUE(sims.Start()) << sims.error;
    AddTerminalRow(home.Path(), Row(1, "Colour", sims.Address(tft)));
    AddTerminalRow(home.Path(), Row(2, "Mono", sims.Address(lcd)));

    struct Step {
        std::vector<std::string> args;
        int status;
        std::string out;  // expected stdout
    } steps[] = {
        {{"workcodes", "Colour"}, 0, ""},
        {{"workcodes", "Colour", "add", "7", "בניין \"א\""}, 0, "פרוייקט הוסף בהצלחה\n"},
        {{"workcodes", "1", "add", "100", "outside the listing"}, 0, "פרוייקט הוסף בהצלחה\n"},
        {{"workcodes", "1", "add", "99999", "too high"}, 1, "קוד פרוייקט שגוי\n"},
        {{"workcodes", "1", "add", "x", "y"}, 1, "קוד פרוייקט שגוי\n"},
        {{"workcodes", "1", "--json"}, 0, "[{\"code\":7,\"value\":\"בניין \\\"א\\\"\"}]\n"},
        {{"workcodes", "Mono", "add", "99", "2147483647"}, 0, "פרוייקט הוסף בהצלחה\n"},
        {{"workcodes", "Mono", "add", "100", "1"}, 1, "קוד פרוייקט שגוי\n"},
        {{"workcodes", "Mono", "add", "5", "2147483648"}, 1, "מספר פרוייקט שגוי: יש להקליד מספר שלם עד 9 ספרות\n"},
        {{"workcodes", "2"}, 0, "99\t2147483647\n"},
        {{"workcodes", "2", "delete", "99"}, 0, "פרוייקט נמחק בהצלחה\n"},
        {{"workcodes", "2", "delete", "99"}, 1, "שגיאה במחיקת פרוייקט\n"},
        {{"workcodes", "Colour", "clear"}, 0, "כל הפרוייקטים נמחקו מהשעון\n"},
        {{"workcodes", "Nobody"}, 1, ""},
        {{"workcodes", "1", "rename"}, 2, ""},
        {{"workcodes", "1", "add", "5"}, 2, ""},
    };
    for (const auto& s : steps) {
        const CliResult r = RunVarnelCli(home.Path(), s.args);
        std::string all;
        for (const auto& a : s.args) all += a + " ";
        EXPECT_EQ(r.status, s.status) << all << r.err;
        EXPECT_EQ(r.out, s.out) << all;
    }
    sims.Stop();
    EXPECT_EQ(sims.State(tft)["workcodes"], json::object());
    EXPECT_EQ(sims.State(lcd)["workcodes"], json::object());
}

TEST(CliTools, Backup) {
    AppHome home;
    AddTerminalRow(home.Path(), Row(1, "A", "127.0.0.1"));
    TempFolder target;
    CliResult r = RunVarnelCli(home.Path(), {"backup", target.Path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(target.File("DB_BackUP.sqlite")).substr(0, 15), "SQLite format 3");
    r = RunVarnelCli(home.Path(), {"backup", target.File("missing")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("הגיבוי נכשל"), std::string::npos);
    EXPECT_EQ(RunVarnelCli(home.Path(), {"backup"}).status, 2);
}

}  // namespace
}  // namespace varnel::test

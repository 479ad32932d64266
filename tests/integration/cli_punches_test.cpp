// varnel-cli punches and export over a ledger filled by real runs against
// varnel-sim: the export in each of the fifteen formats is exactly what a
// run in that format writes, filters pick what they say, and a failed
// export leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

namespace varnel::test {
namespace {

using nlohmann::json;

const char* const kFormats[] = {"SORIN", "SORIN2", "PELMAR", "KORVAN", "BELTA", "GIVRO", "NEXAL6", "NEXAL10",
                                "DRAVONA", "DUVEN", "KALDOR", "ROMIT", "NEXAL+ROMIT", "FENRA", "OLMANEW"};

class CliPunches : public ::testing::Test {
protected:
    TempFolder home;
    TempFolder simFolder;
    SimFleet sims{simFolder.Path()};

    // A terminal whose punches cover every state and two project codes, one
    // a day apart from 1 March 2026.
    void SetUp() override {
        json punches = json::array();
        for (int i = 0; i < 12; ++i)
            punches.push_back({{"user", std::to_string(1200 + i)}, {"time", PunchTime(i * 86400L + i * 61)},
                               {"state", i % 4}, {"verify", 1 + i % 2}, {"workcode", i % 2}});
        sims.Add("zk", {{"kind", "TFT"}, {"punches", punches}});
        ASSERT_TRUE(sims.Start()) << sims.error;
        TerminalSpec t;
        t.name = "Gate";
        t.machine = "4";
        t.ip = sims.Address(0);
        AddTerminalRow(home.Path(), t);
        WriteFile(home.File("Projects.ini"), "0,NONE\r\n1,ONE\r\n");
        Config("KALDOR", "Records.dat");
        CliRun run = RunCli(home.Path(), {"/AUTO", "/NODEL"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
    }
    void TearDown() override { sims.Stop(); }

    void Config(const std::string& format, const std::string& file, const std::string& extra = {}) {
        WriteFile(home.File("config.ini"), "[Config]\r\nFileFormat=" + format + "\r\nFileName=" + file +
                                               "\r\nProjects=2\r\n" + extra);
    }
};

TEST_F(CliPunches, ExportInEveryFormatIsWhatARunInThatFormatWrites) {
    for (const char* format : kFormats) {
        SCOPED_TRACE(format);
        const std::string name = std::string(format) == "NEXAL+ROMIT" ? "NEXALROMIT" : format;
        std::filesystem::remove(home.File("TANEXAL.txt"));
        // The run writes every punch again in this format (the old way).
        Config(format, "Run_" + name + ".dat", "SkipKnownPunches=0\r\n");
        CliRun run = RunCli(home.Path(), {"/AUTO", "/NODEL"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string out = simFolder.File("export_" + name + ".txt");
        CliRun ex = RunCli(home.Path(), {"export", "--format", format, out});
        ASSERT_EQ(ex.status, 0) << ex.out << ex.err;
        EXPECT_NE(ex.out.find("12 punch(es) written"), std::string::npos) << ex.out;
        const std::string runLines = ReadFile(home.File("Run_" + name + ".dat"));
        EXPECT_FALSE(runLines.empty());
        EXPECT_EQ(ReadFile(out), runLines);
        if (std::string(format) == "NEXAL+ROMIT") {
            EXPECT_EQ(ReadFile(out + ".TANEXAL.txt"), ReadFile(home.File("TANEXAL.txt")));
        }
    }
}

TEST_F(CliPunches, PunchesListsTheLedgerByDayAndTerminal) {
    CliRun all = RunCli(home.Path(), {"punches", "--json"});
    ASSERT_EQ(all.status, 0) << all.err;
    const json list = json::parse(all.out);
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list[0]["enrollment"], "1200");
    EXPECT_EQ(list[0]["time"], PunchTime(0));
    EXPECT_EQ(list[0]["terminal"], "004");
    EXPECT_EQ(list[3]["state"], 3);
    EXPECT_EQ(list[1]["verify"], 2);
    EXPECT_EQ(list[1]["workcode"], "1");
    EXPECT_EQ(list[0]["terminal_key"].get<std::string>().rfind("ZK:VS", 0), 0u) << list[0];

    // Days 2 to 4 of March: three punches (one a day).
    CliRun some = RunCli(home.Path(), {"punches", "--from", "02/03/2026", "--to", "04/03/2026"});
    EXPECT_EQ(some.status, 0) << some.err;
    const auto lines = TextLines(some.out);
    ASSERT_EQ(lines.size(), 3u) << some.out;
    EXPECT_EQ(lines[0].substr(0, 10), "2026-03-02");
    EXPECT_EQ(lines[2].substr(0, 10), "2026-03-04");

    EXPECT_EQ(TextLines(RunCli(home.Path(), {"punches", "--terminal", "Gate"}).out).size(), 12u);
    EXPECT_EQ(TextLines(RunCli(home.Path(), {"punches", "--terminal", "1"}).out).size(), 12u);  // by ID
    EXPECT_EQ(RunCli(home.Path(), {"punches", "--terminal", "Nobody"}).status, 1);
    EXPECT_EQ(RunCli(home.Path(), {"punches", "--from", "31/02/2026"}).status, 2);
    EXPECT_EQ(RunCli(home.Path(), {"punches", "--to", "2026-03-01"}).status, 2);
}

TEST_F(CliPunches, AFailedExportLeavesTheTargetAsItWas) {
    const std::string out = simFolder.File("payroll.txt");
    WriteFile(out, "last month\r\n");
    // Project 1 is not defined: DRAVONA with translation ends the program.
    WriteFile(home.File("Projects.ini"), "0,NONE\r\n");
    CliRun ex = RunCli(home.Path(), {"export", "--format", "DRAVONA", out});
    EXPECT_EQ(ex.status, 1) << ex.out << ex.err;
    EXPECT_EQ(ReadFile(out), "last month\r\n");
    for (const auto& e : std::filesystem::directory_iterator(simFolder.Path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    // Usage errors write nothing either.
    EXPECT_EQ(RunCli(home.Path(), {"export", "--format", "NOSUCH", out}).status, 2);
    EXPECT_EQ(RunCli(home.Path(), {"export", out}).status, 2);
    EXPECT_EQ(RunCli(home.Path(), {"export", "--format", "KALDOR"}).status, 2);
    EXPECT_EQ(ReadFile(out), "last month\r\n");
    // A span with nothing in it makes an empty file.
    CliRun none = RunCli(home.Path(), {"export", "--format", "KALDOR", "--from", "01/01/2030", out});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(ReadFile(out), "");
}

}  // namespace
}  // namespace varnel::test

// varnel-cli terminal add|edit --comm-key: the key stored with the terminal
// (given as a value or, with "-", on standard input), used by the next
// download, and never printed.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "support/run_cli.h"
#include "support/run_cli_input.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"

namespace varnel::test {
namespace {

using nlohmann::json;

// mCommKey of row `id` as stored ("NULL" for none).
std::string StoredKey(const std::string& home, int id) {
    sqlite3* db = nullptr;
    std::string out = "?";
    if (sqlite3_open_v2((home + "DB.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT mCommKey FROM TRmachines WHERE ID = ?", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(st, 1, id);
            if (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                out = t ? reinterpret_cast<const char*>(t) : "NULL";
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

TEST(CliCommKey, StoredFromTheOptionOrStdinAndUsedByTheDownload) {
    TempFolder home, simFolder;
    WriteFile(home.File("config.ini"), "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\nUserIDLen=5\r\n");
    SimFleet sims(simFolder.Path());
    json state = {{"kind", "TFT"},
                  {"comm_key", 318276},
                  {"punches", json::array({{{"user", "7"}, {"time", PunchTime(0)}}})}};
    const size_t keyed = sims.Add("zk", state);
    ASSERT_TRUE(sims.Start()) << sims.error;

    // From stdin: nothing of it on the command line.
    CliResult r = RunVarnelCliWithInput(
        home.Path(), {"terminal", "add", "--name", "Gate", "--number", "1", "--ip", sims.Address(keyed), "--comm-key", "-"},
        "318276\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(StoredKey(home.Path(), 1), "318276");

    // The listing does not show it.
    r = RunVarnelCli(home.Path(), {"terminals", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("318276"), std::string::npos) << r.out;

    // Every subcommand that talks to the terminal sends the key.
    for (const std::vector<std::string>& talk :
         {std::vector<std::string>{"info", "Gate"}, {"users", "Gate"}, {"events", "Gate", "--seconds", "0"},
          {"command", "Gate", "serial"}}) {
        r = RunVarnelCli(home.Path(), talk);
        EXPECT_EQ(r.status, 0) << talk[0] << ": " << r.out << r.err;
        EXPECT_EQ(r.out.find("318276"), std::string::npos);
    }

    // Refused forms change nothing and do not echo what was given.
    struct Bad {
        std::vector<std::string> args;
        std::string input;
    };
    const Bad bad[] = {
        {{"terminal", "edit", "Gate", "--comm-key", "31827x"}, ""},
        {{"terminal", "edit", "Gate", "--comm-key", "1000000"}, ""},
        {{"terminal", "edit", "Gate", "--comm-key", "-"}, ""},  // nothing on stdin
        {{"terminal", "edit", "Gate", "--comm-key", "-"}, "4x1\n"},
        {{"terminal", "delete", "Gate", "--comm-key", "5"}, ""},
    };
    for (const auto& b : bad) {
        r = RunVarnelCliWithInput(home.Path(), b.args, b.input);
        EXPECT_EQ(r.status, 2) << b.args[3] << " " << b.args[4];
        EXPECT_EQ(r.err.find("31827x"), std::string::npos);
        EXPECT_EQ(r.err.find("4x1"), std::string::npos);
        EXPECT_EQ(StoredKey(home.Path(), 1), "318276");
    }

    // A wrong key from the option: the download says the terminal refused it.
    r = RunVarnelCli(home.Path(), {"terminal", "edit", "Gate", "--comm-key", "318277"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunVarnelCli(home.Path(), {"/AUTO"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("השעון 'Gate' דחה את מפתח התקשורת"), std::string::npos) << r.out;

    // The right one, with leading zeros as a person may type it.
    r = RunVarnelCli(home.Path(), {"terminal", "edit", "1", "--comm-key", "0318276"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(StoredKey(home.Path(), 1), "318276");
    r = RunVarnelCli(home.Path(), {"/AUTO"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("משעון 'Gate' הורדו 1 רשומות"), std::string::npos) << r.out;

    // 0 removes it; the keyed terminal then wants one.
    r = RunVarnelCli(home.Path(), {"terminal", "edit", "Gate", "--comm-key", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(StoredKey(home.Path(), 1), "NULL");
    r = RunVarnelCli(home.Path(), {"/AUTO"});
    EXPECT_NE(r.out.find("השעון 'Gate' דורש מפתח תקשורת"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(home.File("log.txt")).find("318276"), std::string::npos);
}

}  // namespace
}  // namespace varnel::test

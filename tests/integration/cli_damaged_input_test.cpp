// What a damaged database, a missing or relative import file, and a user
// record or name a terminal really holds do to varnel-cli and varnel-sim:
// every subcommand ends with its status and a reason, never an abort; a
// backup of a damaged database is refused; numbers and bytes stay whole.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/run_cli.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

namespace varnel::test {
namespace {

using nlohmann::json;

// Every subcommand (and the two plain runs) on a DB.sqlite that is no
// database at all: status 1 with the reason on stderr, no abort.
TEST(DamagedDatabase, EverySubcommandEndsWithStatusOneAndAReason) {
    TempFolder home, backup;
    {
        std::ofstream f(home.File("DB.sqlite"), std::ios::binary);
        for (int i = 0; i < 8192; ++i) f.put(static_cast<char>((i * 7919) % 251));
    }
    const std::vector<std::vector<std::string>> runs = {
        {"terminals"},
        {"terminal", "add", "--name", "A", "--number", "1", "--ip", "10.0.0.1"},
        {"terminal", "edit", "1", "--number", "2"},
        {"terminal", "delete", "1"},
        {"info", "1"},
        {"command", "1", "mac"},
        {"users", "1"},
        {"users", "1", "add", "5", "--name", "X"},
        {"users", "1", "delete", "5"},
        {"employees"},
        {"events", "1", "--seconds", "1"},
        {"enroll", "1", "5", "--name", "X", "--fingers", "1"},
        {"workcodes", "1"},
        {"dst", "--start", "01/03", "--end", "01/10"},
        {"backup", backup.Path()},
        {"/AUTO"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : std::string()));
        const CliResult r = RunVarnelCli(home.Path(), args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not a database"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(FileExists(backup.File("DB_BackUP.sqlite")));
}

// A database whose header is sound and whose pages are not copies without
// an error; the backup checks the copy and refuses it, keeping the earlier one.
TEST(DamagedDatabase, ABackupOfDamagedPagesIsRefused) {
    TempFolder home, backup;
    for (int i = 1; i <= 200; ++i) AddNetworkTerminal(home.Path(), i, "Terminal number " + std::to_string(i), "10.0.0.1");
    CliResult r = RunVarnelCli(home.Path(), {"backup", backup.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string good = ReadFile(backup.File("DB_BackUP.sqlite"));
    {
        // Scribble over a whole table page (the third), not the header.
        std::fstream f(home.File("DB.sqlite"), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(2 * 4096);
        for (int i = 0; i < 4096; ++i) f.put(static_cast<char>(0xA5 ^ i));
    }
    r = RunVarnelCli(home.Path(), {"backup", backup.Path()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(backup.File("DB_BackUP.sqlite")) == good) << "the earlier backup was replaced";
}

// "/USB FILE" with FILE relative to the folder the user is in, a FILE that
// is not there, and a failed import: the right file, the right words, no
// temporary copy left behind.
TEST(UsbFileArgument, RelativeMissingAndFailedImports) {
    TempFolder home, stick;
    WriteFile(stick.File("1_attlog.dat"), "  123\t2012-03-05 08:07:09\t1\t0\t1\t0\r\n");
    WriteFile(home.File("1_attlog.dat"), "not this one\r\n");
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(stick.Path().c_str()), 0);
    CliResult r = RunVarnelCli(home.Path(), {"/USB", "1_attlog.dat"});
    CliResult missing = RunVarnelCli(home.Path(), {"/USB", "2_attlog.dat"});
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(home.File("Records.dat")), "010010503120807000123\r\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE((missing.out + missing.err).find("הקובץ " + stick.File("2_attlog.dat") + " לא נמצא"), std::string::npos)
        << missing.out << missing.err;
    EXPECT_EQ((missing.out + missing.err).find("שגיאת קובץ או מבנה רשומה"), std::string::npos);
    // A file the import fails on (a field the format cannot take) leaves no
    // temporary copy.
    WriteFile(home.File("config.ini"), "[Config]\r\nFileFormat=NOSUCHFORMAT\r\n");
    WriteFile(stick.File("3_attlog.dat"), "  124\t2012-03-05 08:07:09\t1\t0\t1\t0\r\n");
    r = RunVarnelCli(home.Path(), {"/USB", stick.File("3_attlog.dat")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(FileExists(home.File("utemp.txt")));
}

// An LCD user's number is an unsigned 32-bit value; a name that is no UTF-8
// (a single-byte code page) is kept by varnel-sim byte for byte.
TEST(TerminalValues, LargeLcdNumbersAndNamesInOtherCodePages) {
    TempFolder home, simFolder;
    SimFleet sims(simFolder.Path());
    const size_t t = sims.Add("zk", {{"kind", "LCD"},
                                     {"punches", json::array()},
                                     {"users", {{{"user", "4294967295"}, {"name", "Big"}}}}});
    ASSERT_TRUE(sims.Start()) << sims.error;
    AddNetworkTerminal(home.Path(), 1, "Gate", sims.Address(t));
    CliResult r = RunVarnelCli(home.Path(), {"users", "Gate", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json list = json::parse(r.out);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["number"], "4294967295") << r.out;

    // A terminal set to windows-1255 gets the name's bytes in that code page.
    WriteFile(home.File("config.ini"), "[Config]\r\nNameEncoding=windows-1255\r\n");
    r = RunVarnelCli(home.Path(), {"users", "Gate", "add", "7", "--name", "דנה"});
    EXPECT_EQ(r.status, 0) << r.err;
    sims.Stop();
    const json state = sims.State(t);
    ASSERT_EQ(state["users"].size(), 2u);
    EXPECT_EQ(state["users"][1]["name_hex"], "e3f0e4");
}

}  // namespace
}  // namespace varnel::test

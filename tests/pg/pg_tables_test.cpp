// The terminal and employee tables on a real PostgreSQL server: created on
// first use once however many programs start together, an older table
// brought up to date in place, and varnel-cli's terminal subcommands (sites
// among them) working there as on SQLite.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "db/schema.h"
#include "support/employee_rows.h"
#include "support/pg_database_test.h"
#include "support/pg_server.h"
#include "support/run_cli.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "terminals/terminal_db.h"
#include "terminals/terminal_table.h"

namespace varnel::test {
namespace {

using nlohmann::json;

// Each test here uses the fixture's `home` folder, its fresh `database` on the shared server, and
// `Value` to read one result back from it.
class PgTables : public PgDatabaseTest {};

// Six programs are started before any is waited for, so they race to create the same tables; the
// checks below fail if two creators both recorded a version row.
TEST_F(PgTables, ProgramsStartingTogetherCreateTheTablesOnce) {
    std::vector<pid_t> started;
    std::vector<std::unique_ptr<TempFolder>> pcs;
    for (int i = 0; i < 6; ++i) {
        pcs.push_back(std::make_unique<TempFolder>());
        started.push_back(StartCli(pcs.back()->Path(), {"terminals"}));
    }
    // Processes are waited for in start order, and each must exit with status 0, including those
    // that found the tables being created by another.
    for (size_t i = 0; i < started.size(); ++i) {
        const CliRun run = WaitCli(pcs[i]->Path(), started[i]);
        EXPECT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(Value("SELECT Version FROM SchemaVersions WHERE Part = 'terminals'"), "4");
    // A single row means a plain `terminals` listing brought up only the 'terminals' part, and the
    // racing starts did not record it twice.
    EXPECT_EQ(Value("SELECT count(*) FROM SchemaVersions"), "1");
    // Nothing went to the PCs' own folders.
    for (const auto& pc : pcs) EXPECT_FALSE(FileExists(pc->File("DB.sqlite")));
}

// The tables are pre-created in an older shape without mCommKey, mSite or mSN, with one row, so
// that opening the table must add the columns in place rather than recreate them.
TEST_F(PgTables, AnOlderTableGainsItsColumnsAndKeepsItsRows) {
    SharedPgServer().Admin(
        "CREATE TABLE TRmachines (ID INTEGER PRIMARY KEY, mName TEXT, mID TEXT, mConnectionType TEXT, mIP TEXT,"
        " mCom TEXT, mComBPS TEXT, mActive TEXT, isSuprema TEXT, mRecords TEXT);"
        "CREATE TABLE tblEmp (ID INTEGER PRIMARY KEY, name TEXT, password TEXT, privilege TEXT, cardnumber TEXT,"
        " enabled TEXT);"
        "INSERT INTO TRmachines VALUES (3, 'Gate', '4', 'רשת', '10.0.0.3', '', '', '1', '0', '17');",
        database);
    // The constructor is given a DB.sqlite path, yet the engine check and the file-absence check
    // below require it to open the server.
    TerminalTable table(home.File("DB.sqlite"));
    auto& db = table.Database();
    EXPECT_EQ(db.engine(), db::Engine::kPostgres);
    EXPECT_TRUE(db::HasColumn(db, "TRmachines", "mCommKey"));
    EXPECT_TRUE(db::HasColumn(db, "TRmachines", "mSite"));
    EXPECT_TRUE(db::HasColumn(db, "TRmachines", "mSN"));
    EXPECT_EQ(db::SchemaVersion(db, "terminals"), 4);
    const auto rows = table.All();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 3);
    EXPECT_EQ(rows[0].fields.name, "Gate");
    EXPECT_EQ(rows[0].records, "17");
    // A row that predates the mSite column reads back with an empty site, i.e. no site.
    EXPECT_EQ(rows[0].fields.site, "");
    EXPECT_FALSE(FileExists(home.File("DB.sqlite")));
}

TEST_F(PgTables, TerminalSubcommandsAndSitesWorkOnTheServer) {
    auto add = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"terminal", "add"});
        return RunVarnelCli(home.Path(), args);
    };
    CliResult r = add({"--name", "Gate 'A'", "--number", "3", "--ip", "127.0.0.9:5005", "--site", "north"});
    EXPECT_EQ(r.status, 0) << r.err;
    // `terminal add` prints the new ID on success: 1 for the first terminal, 2 for the second.
    EXPECT_EQ(r.out, "1\n");
    r = add({"--name", "Hall", "--number", "4", "--serial", "3", "--baud", "9600", "--comm-key", "4711"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2\n");
    // A site that config.ini could not list is refused.
    r = add({"--name", "X", "--number", "5", "--ip", "127.0.0.9", "--site", "a,b"});
    // Status 2 is expected for a refused option value, with the error naming `--site`.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--site"), std::string::npos) << r.err;

    // `terminal edit` accepts either a terminal's name ("Hall") or its ID ("1").
    EXPECT_EQ(RunVarnelCli(home.Path(), {"terminal", "edit", "Hall", "--site", "south"}).status, 0);
    EXPECT_EQ(RunVarnelCli(home.Path(), {"terminal", "edit", "1", "--name", "Gate 'B'"}).status, 0);
    r = RunVarnelCli(home.Path(), {"terminals", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json t = json::parse(r.out);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0]["mName"], "Gate 'B'");
    EXPECT_EQ(t[0]["mSite"], "north") << "an edit keeps the site it does not name";
    EXPECT_EQ(t[1]["mSite"], "south");
    EXPECT_EQ(t[1]["mComBPS"], "9600");
    // The comm key is absent from the JSON listing yet stored in the table, as the next query
    // shows.
    EXPECT_EQ(r.out.find("4711"), std::string::npos) << "the key is never printed";
    EXPECT_EQ(Value("SELECT mCommKey FROM TRmachines WHERE ID = 2"), "4711");

    EXPECT_EQ(RunVarnelCli(home.Path(), {"terminal", "delete", "Gate 'B'"}).status, 0);
    EXPECT_EQ(Value("SELECT count(*) FROM TRmachines"), "1");
    EXPECT_FALSE(FileExists(home.File("DB.sqlite")));

    // No local file passes for a backup of the server's tables.
    TempFolder target;
    // With the tables on the server, `backup` exits 1, names pg_dump, and creates no local backup
    // file.
    r = RunVarnelCli(home.Path(), {"backup", target.Path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pg_dump"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(target.File("DB_BackUP.sqlite")));
}

// Four programs add at once with the same number and IP; only their IDs and names (T0 to T3)
// differ.
TEST_F(PgTables, TwoPcsAddingAtOnceGetDifferentIds) {
    std::vector<pid_t> started;
    std::vector<std::unique_ptr<TempFolder>> pcs;
    for (int i = 0; i < 4; ++i) {
        pcs.push_back(std::make_unique<TempFolder>());
        started.push_back(StartCli(pcs.back()->Path(), {"terminal", "add", "--name", std::string(1, 'T').append(std::to_string(i)),
                                                        "--number", "1", "--ip", "127.0.0.9"}));
    }
    for (size_t i = 0; i < started.size(); ++i) {
        const CliRun run = WaitCli(pcs[i]->Path(), started[i]);
        EXPECT_EQ(run.status, 0) << run.err;
    }
    // Together these require four distinct IDs with none above 4, so concurrent adds neither
    // shared nor skipped an ID.
    EXPECT_EQ(Value("SELECT count(DISTINCT ID) FROM TRmachines"), "4");
    EXPECT_EQ(Value("SELECT max(ID) FROM TRmachines"), "4");
}

TEST_F(PgTables, TheEmployeeTableIsReadFromTheServer) {
    AddEmployeeRow(home.Path(), {7, "דנה", "secret", "מנהל", "123", "כן"});
    AddEmployeeRow(home.Path(), {2, "Avi", "", "משתמש", "", "לא"});
    const CliResult r = RunVarnelCli(home.Path(), {"employees", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json e = json::parse(r.out);
    ASSERT_EQ(e.size(), 2u);
    // The listing is expected in ID order: Avi (ID 2) first, then the employee with ID 7 and card
    // "123", though they were added in the opposite order.
    EXPECT_EQ(e[0].dump().find("Avi") != std::string::npos, true) << r.out;
    EXPECT_NE(e[1].dump().find("\"123\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << "a password is never printed";
    EXPECT_FALSE(FileExists(home.File("DB.sqlite")));
}

}  // namespace
}  // namespace varnel::test

// Moving an office: `varnel-cli database copy` from an application folder's
// DB.sqlite to a PostgreSQL database and back, every row and column kept
// (keys, sites, Hebrew texts), counts printed and checked, a target holding
// rows refused unless --replace.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/employee_rows.h"
#include "support/pg_server.h"
#include "support/run_cli.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

namespace varnel::test {
namespace {

using nlohmann::json;

json Listing(const std::string& home, const std::string& what) {
    const CliResult r = RunVarnelCli(home, {what, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out.empty() ? "[]" : r.out);
}

TEST(PgDatabaseCopy, ToTheServerAndBackKeepsEveryRow) {
    auto& server = SharedPgServer();
    const std::string database = server.NewDatabase();
    const std::string url = server.Url(database);
    ::unsetenv("VARNEL_DATABASE_URL");

    TempFolder office;
    AddNetworkTerminal(office.Path(), 1, "שער 'A'", "10.0.0.1:5005", "north");
    TerminalSpec serial;
    serial.id = 7;
    serial.name = "Hall";
    serial.machine = "9";
    serial.connection = "טורי";
    serial.com = "3";
    serial.baud = "9600";
    serial.records = "41";
    AddTerminalRow(office.Path(), serial);
    SetTerminalCommKey(office.Path(), 7, "4711");
    AddEmployeeRow(office.Path(), {5, "דנה", "pw", "מנהל", "123", "כן"});
    AddEmployeeRow(office.Path(), {9, "Avi", "", "משתמש", "", "לא"});
    const json terminals = Listing(office.Path(), "terminals");
    const json employees = Listing(office.Path(), "employees");
    ASSERT_EQ(terminals.size(), 2u);

    CliResult r = RunVarnelCli(office.Path(), {"database", "copy", "--to", url});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "TRmachines\t2\ntblEmp\t2\n");
    EXPECT_EQ(server.AdminValue("SELECT mCommKey FROM TRmachines WHERE ID = 7", database), "4711");
    EXPECT_EQ(server.AdminValue("SELECT mSite FROM TRmachines WHERE ID = 1", database), "north");

    // A second copy would mix two offices' rows: refused, nothing changed.
    server.Admin("UPDATE TRmachines SET mName = 'changed' WHERE ID = 1", database);
    r = RunVarnelCli(office.Path(), {"database", "copy", "--to", url});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--replace"), std::string::npos) << r.err;
    EXPECT_EQ(server.AdminValue("SELECT mName FROM TRmachines WHERE ID = 1", database), "changed");
    r = RunVarnelCli(office.Path(), {"database", "copy", "--to", url, "--replace"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.AdminValue("SELECT mName FROM TRmachines WHERE ID = 1", database), "שער 'A'");

    // The PCs that use the server see what the office had.
    ::setenv("VARNEL_DATABASE_URL", url.c_str(), 1);
    TempFolder pc;
    EXPECT_EQ(Listing(pc.Path(), "terminals"), terminals);
    EXPECT_EQ(Listing(pc.Path(), "employees"), employees);
    ::unsetenv("VARNEL_DATABASE_URL");

    // And back into a new folder; into one that has rows only with --replace.
    TempFolder moved;
    r = RunVarnelCli(moved.Path(), {"database", "copy", "--from", url});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "TRmachines\t2\ntblEmp\t2\n");
    EXPECT_EQ(Listing(moved.Path(), "terminals"), terminals);
    EXPECT_EQ(Listing(moved.Path(), "employees"), employees);
    AddNetworkTerminal(moved.Path(), 30, "Extra", "10.0.0.30");
    EXPECT_EQ(RunVarnelCli(moved.Path(), {"database", "copy", "--from", url}).status, 1);
    EXPECT_EQ(Listing(moved.Path(), "terminals").size(), 3u);
    EXPECT_EQ(RunVarnelCli(moved.Path(), {"database", "copy", "--from", url, "--replace"}).status, 0);
    EXPECT_EQ(Listing(moved.Path(), "terminals"), terminals);

    // Usage: one direction, and a server that is not there.
    EXPECT_EQ(RunVarnelCli(moved.Path(), {"database", "copy"}).status, 2);
    EXPECT_EQ(RunVarnelCli(moved.Path(), {"database", "copy", "--to", url, "--from", url}).status, 2);
    r = RunVarnelCli(moved.Path(), {"database", "copy", "--to", "postgresql://varnel@127.0.0.1:1/x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot reach the database server"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace varnel::test

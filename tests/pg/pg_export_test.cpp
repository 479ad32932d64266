// Payroll's file of the whole organisation: `export --since-last` over the
// shared ledger on a real server, run twice (the second adds only what is
// new), per site, and after an export that wrote its file but could not
// advance its position (the server refused at that moment), which the next
// export repairs: every punch once in the file.
#include <gtest/gtest.h>

#include <set>

#include "support/pg_server.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

namespace varnel::test {
namespace {

using nlohmann::json;

json Punches(long first, long count) {
    json p = json::array();
    for (long i = 0; i < count; ++i)
        p.push_back({{"user", std::to_string(first + i)}, {"time", PunchTime(first + i * 61)}, {"state", 0},
                     {"workcode", 0}});
    return {{"kind", "TFT"}, {"punches", p}};
}

class SinceLast : public ::testing::Test {
protected:
    void SetUp() override {
        auto& server = SharedPgServer();
        database = server.NewDatabase();
        ::setenv("VARNEL_DATABASE_URL", server.Url(database).c_str(), 1);
        for (auto* pc : {&north, &south})
            WriteFile(pc->File("config.ini"), "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\n"
                                              "UserIDLen=5\r\n[Database]\r\nSite=" +
                                                  std::string(pc == &north ? "north" : "south") + "\r\n");
        sims.Add("zk", Punches(100, 5));
        sims.Add("zk", Punches(200, 3));
        ASSERT_TRUE(sims.Start()) << sims.error;
        AddNetworkTerminal(north.Path(), 1, "N1", sims.Address(0), "north");
        AddNetworkTerminal(north.Path(), 2, "S1", sims.Address(1), "south");
    }
    void TearDown() override { ::unsetenv("VARNEL_DATABASE_URL"); }

    CliRun Export(const std::vector<std::string>& more) {
        std::vector<std::string> args = {"export", "--format", "KALDOR", "--since-last", "payroll"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(payroll.File("all.txt"));
        return RunCli(office.Path(), args);
    }
    std::vector<std::string> File() { return TextLines(ReadFile(payroll.File("all.txt"))); }

    std::string database;
    TempFolder simFolder, north, south, office, payroll;
    SimFleet sims{simFolder.Path()};
};

TEST_F(SinceLast, EachPunchOfTheOrganisationOnceAcrossExports) {
    // Nothing yet: an export writes nothing and fails nothing.
    CliRun r = Export({});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("0 punch(es) appended"), std::string::npos) << r.out;

    ASSERT_EQ(RunCli(north.Path(), {"/AUTO"}).status, 0);
    ASSERT_EQ(RunCli(south.Path(), {"/AUTO"}).status, 0);
    r = Export({});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("8 punch(es) appended"), std::string::npos) << r.out;
    const auto first = File();
    ASSERT_EQ(first.size(), 8u);
    // The same lines the PCs wrote into their own records files.
    std::multiset<std::string> pcs;
    for (auto* pc : {&north, &south})
        for (const auto& l : TextLines(ReadFile(pc->File("Records.dat")))) pcs.insert(l);
    EXPECT_EQ(std::multiset<std::string>(first.begin(), first.end()), pcs);

    // Again: nothing new, nothing added; then one new punch, only it.
    r = Export({});
    EXPECT_NE(r.out.find("0 punch(es) appended"), std::string::npos) << r.out;
    EXPECT_EQ(File().size(), 8u);
    ASSERT_EQ(sims.Control(sims.Address(1) + " punch 777"), "ok");
    ASSERT_EQ(RunCli(south.Path(), {"/AUTO"}).status, 0);
    r = Export({});
    EXPECT_NE(r.out.find("1 punch(es) appended"), std::string::npos) << r.out;
    ASSERT_EQ(File().size(), 9u);
    EXPECT_NE(File().back().find("777"), std::string::npos) << File().back();
}

TEST_F(SinceLast, ASiteHasItsOwnPunchesAndAnotherNameItsOwnPosition) {
    ASSERT_EQ(RunCli(north.Path(), {"/AUTO"}).status, 0);
    ASSERT_EQ(RunCli(south.Path(), {"/AUTO"}).status, 0);
    CliRun r = Export({"--site", "north"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(File().size(), 5u);
    // The rest of the organisation under the same name: only what is left.
    r = Export({});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto all = File();
    EXPECT_EQ(all.size(), 8u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 8u);
    // Another name starts from the beginning, in its own file.
    r = RunCli(office.Path(), {"export", "--format", "KALDOR", "--since-last", "audit", payroll.File("audit.txt")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(TextLines(ReadFile(payroll.File("audit.txt"))).size(), 8u);
    // A site no terminal has, and options that do not go together.
    EXPECT_EQ(Export({"--site", "east"}).status, 1);
    EXPECT_EQ(Export({"--from", "01/01/2026"}).status, 2);
}

TEST_F(SinceLast, AFileWrittenButNotAdvancedIsRepairedByTheNextExport) {
    ASSERT_EQ(RunCli(north.Path(), {"/AUTO"}).status, 0);
    ASSERT_EQ(Export({}).status, 0);
    ASSERT_EQ(File().size(), 5u);
    ASSERT_EQ(RunCli(south.Path(), {"/AUTO"}).status, 0);
    // The server refuses the position's move, as a crash or a lost server
    // would leave it: the file is written, the position is not.
    auto& server = SharedPgServer();
    server.Admin(
        "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$;"
        "CREATE TRIGGER refuse BEFORE INSERT ON ExportedBatches FOR EACH ROW EXECUTE FUNCTION refuse();",
        database);
    CliRun r = Export({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(File().size(), 8u) << "the file was written before the position moved";
    server.Admin("DROP TRIGGER refuse ON ExportedBatches", database);

    r = Export({});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("cut back"), std::string::npos) << r.out;
    const auto lines = File();
    EXPECT_EQ(lines.size(), 8u);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 8u) << "a punch exported twice";
    r = Export({});
    EXPECT_NE(r.out.find("0 punch(es) appended"), std::string::npos) << r.out;
    EXPECT_EQ(File().size(), 8u);
}

}  // namespace
}  // namespace varnel::test

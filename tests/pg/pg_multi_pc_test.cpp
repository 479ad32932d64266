// Several PCs (varnel-cli /AUTO processes, each with an application folder
// of its own) sharing one terminal table on a real PostgreSQL server, over
// the same simulated terminals: each PC takes only its sites' terminals, no
// terminal is downloaded by two at once, every punch lands once across their
// records files; a PC killed while holding a lease holds nothing after; a
// server stopped mid-run ends the run without losing a punch, and a server
// that cannot be reached at start touches nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "support/pg_server.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"
#include "terminals/terminal_lease.h"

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

// "משעון 'NAME' הורדו N רשומות": the terminals a PC downloaded, with counts.
std::map<std::string, long> Downloaded(const std::string& out) {
    const std::string head = "משעון '", middle = "' הורדו ", tail = " רשומות";
    std::map<std::string, long> counts;
    for (const auto& l : StatusLines(out)) {
        if (l.rfind(head, 0) != 0 || l.size() < tail.size() || l.compare(l.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const size_t m = l.find(middle, head.size());
        if (m == std::string::npos) continue;
        const std::string number = l.substr(m + middle.size(), l.size() - tail.size() - m - middle.size());
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
        counts[l.substr(head.size(), m - head.size())] += std::stol(number);
    }
    return counts;
}

// Whether the comma-separated `list` names `site`.
bool HasSite(const std::string& list, const std::string& site) {
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        if (list.substr(start, comma == std::string::npos ? std::string::npos : comma - start) == site) return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

std::string HostName() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

class MultiPc : public ::testing::Test {
protected:
    void SetUp() override {
        auto& server = SharedPgServer();
        database = server.NewDatabase();
        url = server.Url(database);
        // Every PC below, and this test's own table writes, use the server.
        ::setenv("VARNEL_DATABASE_URL", url.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("VARNEL_DATABASE_URL"); }

    // A PC: its own application folder, handling `sites`.
    TempFolder& Pc(const std::string& sites, const std::string& extra = "") {
        pcs.push_back(std::make_unique<TempFolder>());
        WriteFile(pcs.back()->File("config.ini"), "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\n"
                                                  "UserIDLen=5\r\n" +
                                                      extra + "[Database]\r\nSite=" + sites + "\r\n");
        return *pcs.back();
    }

    // Terminal `i` (ID i + 1) of `count` punches in `site`.
    void Terminal(const std::string& site, long count, std::vector<std::string> faults = {}) {
        const size_t i = sims.Add("zk", Punches(10000 * static_cast<long>(names.size() + 1), count), std::move(faults));
        names.push_back(std::string(1, 'T').append(std::to_string(i + 1)));
        sites.push_back(site);
        punches.push_back(count);
    }
    void AddRows() {
        ASSERT_TRUE(sims.Start()) << sims.error;
        for (size_t i = 0; i < names.size(); ++i)
            AddNetworkTerminal(pcs.front()->Path(), static_cast<int>(i + 1), names[i], sims.Address(i), sites[i]);
    }

    size_t LeftOnTerminal(size_t i) const { return sims.State(i)["punches"].size(); }

    std::string database, url;
    TempFolder simFolder;
    SimFleet sims{simFolder.Path()};
    std::vector<std::unique_ptr<TempFolder>> pcs;
    std::vector<std::string> names, sites;
    std::vector<long> punches;
};

class MultiPcSites : public MultiPc, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(MultiPcSites, EveryPunchOnceAcrossPcs) {
    const std::vector<std::string>& layout = GetParam();
    {
        for (const auto& s : layout) Pc(s);
        // Slow answers, so that the PCs' runs overlap.
        for (const char* site : {"north", "north", "south", "south", "east", "east"})
            Terminal(site, 40, {"delay_ms=5"});
        AddRows();

        std::vector<pid_t> running;
        for (auto& pc : pcs) running.push_back(StartCli(pc->Path(), {"/AUTO"}));
        std::map<std::string, int> downloadedBy;  // terminal -> how many PCs got punches from it
        std::multiset<std::string> lines;
        for (size_t p = 0; p < pcs.size(); ++p) {
            const CliRun run = WaitCli(pcs[p]->Path(), running[p]);
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            const auto got = Downloaded(run.out);
            const auto file = TextLines(ReadFile(pcs[p]->File("Records.dat")));
            long sum = 0;
            for (const auto& [name, count] : got) {
                sum += count;
                if (count == 0) continue;
                ++downloadedBy[name];
                const size_t i = static_cast<size_t>(std::stoi(name.substr(1)) - 1);
                // Only its own sites' terminals.
                EXPECT_TRUE(layout[p].empty() || HasSite(layout[p], sites[i]))
                    << "PC " << p << " took " << name << " of site " << sites[i];
            }
            EXPECT_EQ(static_cast<long>(file.size()), sum) << "PC " << p;
            lines.insert(file.begin(), file.end());
        }
        long total = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            total += punches[i];
            EXPECT_EQ(downloadedBy[names[i]], 1) << names[i] << " downloaded by more or fewer than one PC";
            EXPECT_EQ(LeftOnTerminal(i), 0u) << names[i];
        }
        EXPECT_EQ(static_cast<long>(lines.size()), total);
        EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size()) << "a punch written twice";
        // One ledger for the organisation, on the server, every punch once.
        EXPECT_EQ(SharedPgServer().AdminValue("SELECT count(*) FROM Punches", database), std::to_string(total));
        for (const auto& pc : pcs) EXPECT_FALSE(FileExists(pc->File("Punches.sqlite")));
    }
}

// The sites of each PC: apart, sharing one, and four PCs, one taking all.
INSTANTIATE_TEST_SUITE_P(Layouts, MultiPcSites,
                         ::testing::Values(std::vector<std::string>{"north", "south,east"},
                                           std::vector<std::string>{"north,south", "south,east"},
                                           std::vector<std::string>{"", "north", "south,east", "east,north"}));

// Punches kept on the terminals (/NODEL) and taken again by another PC: the
// shared ledger knows them, so they are written once across the PCs.
TEST_F(MultiPc, APunchTakenByOnePcIsNotWrittenAgainByAnother) {
    TempFolder& first = Pc("");
    TempFolder& second = Pc("");
    Terminal("", 8);
    Terminal("", 5);
    AddRows();
    CliRun run = RunCli(first.Path(), {"/AUTO", "/NODEL"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(TextLines(ReadFile(first.File("Records.dat"))).size(), 13u);
    EXPECT_EQ(LeftOnTerminal(0), 8u);
    ASSERT_TRUE(sims.Control(sims.Address(1) + " punch 4242") == "ok");
    run = RunCli(second.Path(), {"/AUTO", "/NODEL"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = TextLines(ReadFile(second.File("Records.dat")));
    ASSERT_EQ(lines.size(), 1u) << "only the new punch";
    EXPECT_NE(lines[0].find("4242"), std::string::npos) << lines[0];
    EXPECT_EQ(SharedPgServer().AdminValue("SELECT count(*) FROM Punches", database), "14");
}

TEST_F(MultiPc, ATerminalLeasedElsewhereIsSkippedNamingThePc) {
    TempFolder& pc = Pc("");
    Terminal("", 5);
    Terminal("", 7);
    AddRows();
    // Another PC (this test, its session named after this host) holds T1.
    TerminalLeases other(db::OpenPostgres(url));
    ASSERT_FALSE(other.Take(1).has_value());
    CliRun run = RunCli(pc.Path(), {"/AUTO"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto status = StatusLines(run.out);
    const std::string skipped = "השעון 'T1' מורד כעת במחשב " + HostName() + ". השעון דולג";
    EXPECT_NE(std::find(status.begin(), status.end(), skipped), status.end()) << run.out;
    EXPECT_NE(run.out.find("1 held by another PC"), std::string::npos) << run.out;
    EXPECT_EQ(LeftOnTerminal(0), 5u);
    EXPECT_EQ(LeftOnTerminal(1), 0u);
    EXPECT_EQ(TextLines(ReadFile(pc.File("Records.dat"))).size(), 7u);

    // Given back, the next run takes it.
    other.Release(1);
    run = RunCli(pc.Path(), {"/AUTO"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(LeftOnTerminal(0), 0u);
    EXPECT_EQ(TextLines(ReadFile(pc.File("Records.dat"))).size(), 12u);
}

// Waits until some session holds a terminal lease.
bool LeaseHeld(const std::string& database) {
    for (int i = 0; i < 600; ++i) {
        if (SharedPgServer().AdminValue("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted"
                                        " AND classid = 1448234572",
                                        database) != "0")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(MultiPc, APcKilledHoldingALeaseHoldsNothingAfter) {
    TempFolder& first = Pc("");
    TempFolder& second = Pc("");
    // A terminal slow to answer: the first PC is still reading it when killed.
    Terminal("", 6, {"delay_ms=300"});
    AddRows();
    const pid_t killed = StartCli(first.Path(), {"/AUTO"});
    ASSERT_TRUE(LeaseHeld(database));
    ::kill(killed, SIGKILL);
    WaitCli(first.Path(), killed);
    const CliRun run = RunCli(second.Path(), {"/AUTO"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("held by another PC"), std::string::npos) << run.out;
    EXPECT_EQ(TextLines(ReadFile(second.File("Records.dat"))).size(), 6u);
    EXPECT_EQ(TextLines(ReadFile(first.File("Records.dat"))).size(), 0u);
    EXPECT_EQ(LeftOnTerminal(0), 0u);
}

TEST_F(MultiPc, ServerStoppedMidRunEndsItAndARestartServesTheRest) {
    // One terminal at a time, the first slow: the server goes while its
    // punches are in hand, before they are in the ledger.
    TempFolder& pc = Pc("", "TerminalsAtOnce=1\r\n");
    Terminal("", 6, {"delay_ms=300"});
    Terminal("", 4);
    Terminal("", 3);
    AddRows();
    const pid_t running = StartCli(pc.Path(), {"/AUTO"});
    ASSERT_TRUE(LeaseHeld(database));
    SharedPgServer().Stop();
    const CliRun run = WaitCli(pc.Path(), running);
    SharedPgServer().Start();
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("run ended early"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("database server"), std::string::npos) << run.err;
    // Not durable in the ledger: the terminal in hand keeps its punches, its
    // lines are taken back out of the file; the others are untouched.
    EXPECT_EQ(TextLines(ReadFile(pc.File("Records.dat"))).size(), 0u);
    EXPECT_EQ(LeftOnTerminal(0), 6u);
    EXPECT_EQ(LeftOnTerminal(1), 4u);
    EXPECT_EQ(LeftOnTerminal(2), 3u);

    // The server back, the next run takes everything, once.
    const CliRun again = RunCli(pc.Path(), {"/AUTO"});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    const auto lines = TextLines(ReadFile(pc.File("Records.dat")));
    EXPECT_EQ(lines.size(), 13u);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 13u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(LeftOnTerminal(i), 0u) << i;
    EXPECT_EQ(SharedPgServer().AdminValue("SELECT count(*) FROM Punches", database), "13");
}

TEST_F(MultiPc, ServerUnreachableAtStartTouchesNothing) {
    TempFolder& pc = Pc("");
    Terminal("", 5);
    AddRows();
    // Nothing listens on port 1.
    ::setenv("VARNEL_DATABASE_URL", "postgresql://varnel@127.0.0.1:1/x?connect_timeout=3", 1);
    const CliRun run = RunCli(pc.Path(), {"/AUTO"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("cannot reach the database server"), std::string::npos) << run.out << run.err;
    EXPECT_FALSE(FileExists(pc.File("Records.dat")));
    EXPECT_EQ(LeftOnTerminal(0), 5u);
}

}  // namespace
}  // namespace varnel::test

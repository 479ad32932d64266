// One application folder used by several programs at once: the window, a
// scheduled varnel-cli and a script. Real processes on a real DB.sqlite.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/config.h"
#include "support/run_cli.h"
#include "support/temp_folder.h"
#include "terminals/terminal_db.h"

namespace varnel {
namespace {

constexpr int kCommits = 3000;
// The row every commit rewrites together with the row it adds; it sorts last.
constexpr int kCountRowId = 1000000;

// What one committed row holds: every column follows from the ID, so a row
// read half old, half new shows.
std::vector<std::string> RowFor(int id) {
    const std::string n = std::to_string(id);
    return {"T" + n, n, "רשת", "127.0.0." + std::to_string(id % 250 + 1), "", "", "0", "0", n, n};
}

bool Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    std::fprintf(stderr, "committer: %s: %s\n", sql, DbErrorText(db).c_str());
    return false;
}

// The other process: kCommits small transactions, each adding row i and
// setting the count row to i, as fast as it can. `committed` tells the
// parent how far it got. Returns the exit status.
int CommitInALoop(const std::string& dbPath, std::atomic<int>* committed) {
    std::string why;
    sqlite3* db = OpenDatabaseFile(dbPath, why);
    if (!db) {
        std::fprintf(stderr, "committer: %s\n", why.c_str());
        return 1;
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* count = nullptr;
    bool ok = sqlite3_prepare_v2(db,
                                 "INSERT INTO TRmachines (ID, mName, mID, mConnectionType, mIP, mCom, mComBPS,"
                                 " mActive, isSuprema, mRecords) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                 -1, &insert, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db,
                                 "INSERT OR REPLACE INTO TRmachines (ID, mName, mID, mConnectionType, mActive,"
                                 " isSuprema, mRecords) VALUES (?, 'count', ?, 'רשת', '0', '0', ?)",
                                 -1, &count, nullptr) == SQLITE_OK;
    for (int i = 1; ok && i <= kCommits; ++i) {
        ok = Exec(db, "BEGIN");
        const auto row = RowFor(i);
        sqlite3_bind_int(insert, 1, i);
        for (int c = 0; c < 9; ++c) sqlite3_bind_text(insert, c + 2, row[static_cast<size_t>(c)].c_str(), -1,
                                                      SQLITE_TRANSIENT);
        const std::string n = std::to_string(i);
        sqlite3_bind_int(count, 1, kCountRowId);
        sqlite3_bind_text(count, 2, n.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(count, 3, n.c_str(), -1, SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(insert) == SQLITE_DONE && sqlite3_step(count) == SQLITE_DONE;
        if (!ok) std::fprintf(stderr, "committer: row %d: %s\n", i, DbErrorText(db).c_str());
        sqlite3_reset(insert);
        sqlite3_reset(count);
        ok = ok && Exec(db, "COMMIT");
        if (ok) committed->store(i);
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(count);
    sqlite3_close(db);
    return ok ? 0 : 1;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '\t')) cells.push_back(cell);
    if (!line.empty() && line.back() == '\t') cells.emplace_back();
    return cells;
}

// Checks one listing printed by varnel-cli: rows 1..k whole and in order,
// then the count row saying k, with k at least `atLeast`. Returns k.
int CheckListing(const std::string& out, int atLeast) {
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);  // column headers
    std::vector<std::vector<std::string>> rows;
    while (std::getline(in, line)) rows.push_back(SplitTabs(line));
    if (rows.empty()) return 0;  // before the first commit
    const auto& last = rows.back();
    EXPECT_EQ(last.size(), 10u);
    if (last.size() != 10u) return 0;
    EXPECT_EQ(last[9], std::to_string(kCountRowId));
    const int k = static_cast<int>(rows.size()) - 1;
    // The count row changed in the same transactions as the rows: it agrees.
    EXPECT_EQ(last[8], std::to_string(k)) << "count row out of step with the rows";
    EXPECT_GE(k, atLeast) << "a committed row is missing";
    for (int i = 1; i <= k; ++i) {
        auto want = RowFor(i);
        want[4] = want[5] = "";  // a network row shows no COM or baud rate
        EXPECT_EQ(rows[static_cast<size_t>(i - 1)], want) << "row " << i;
        if (rows[static_cast<size_t>(i - 1)] != want) break;
    }
    return k;
}

// `varnel-cli terminal add`, `terminals`, `terminal delete`, each a writer
// or reader of its own racing the committer. False after a failure.
bool AddListDelete(const std::string& home, int n) {
    const std::string name = "Added " + std::to_string(n);
    const test::CliResult add =
        test::RunVarnelCli(home, {"terminal", "add", "--name", name, "--number", "7", "--ip", "127.0.0.9", "--inactive"});
    EXPECT_EQ(add.status, 0) << "terminal add: " << add.err;
    if (add.status != 0) return false;
    std::string id = add.out;
    while (!id.empty() && id.back() == '\n') id.pop_back();
    // MAX(ID) + 1: after the count row.
    EXPECT_GT(std::atol(id.c_str()), kCountRowId) << id;

    const test::CliResult list = test::RunVarnelCli(home, {"terminals"});
    EXPECT_EQ(list.status, 0) << "terminals: " << list.err;
    const std::string want = id + "\t" + name + "\t7\tרשת\t127.0.0.9\t\t\t0\t0\t\t\t\n";
    EXPECT_NE(list.out.find(want), std::string::npos) << "the added terminal is not listed whole";

    const test::CliResult del = test::RunVarnelCli(home, {"terminal", "delete", id});
    EXPECT_EQ(del.status, 0) << "terminal delete: " << del.err;
    return list.status == 0 && del.status == 0;
}

TEST(SharedFolder, ListingsStartAndReadWhileAnotherProcessCommitsInALoop) {
    test::TempFolder home;
    auto* committed = static_cast<std::atomic<int>*>(
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(committed, MAP_FAILED);
    new (committed) std::atomic<int>(0);

    const pid_t committer = ::fork();
    ASSERT_GE(committer, 0);
    if (committer == 0) ::_exit(CommitInALoop(home.File(kTerminalDbName), committed));

    // varnel-cli starts over and over (each start opens the database and
    // creates missing tables), lists the terminals and adds and deletes one
    // while the commits go on; a few more runs after the committer is done
    // see the final state.
    int runs = 0, afterwards = 0, seen = 0, failures = 0, adds = 0, addsDuringCommits = 0;
    int status = -1;
    bool committerDone = false;
    while (afterwards < 2 && failures < 3) {
        const int before = committed->load();
        const test::CliResult r = test::RunVarnelCli(home.Path(), {});
        ++runs;
        EXPECT_EQ(r.status, 0) << "run " << runs << ": " << r.err;
        EXPECT_EQ(r.err, "") << "run " << runs;
        if (r.status != 0) ++failures;
        const int k = CheckListing(r.out, before);
        EXPECT_GE(k, seen) << "a row seen by an earlier run is gone";
        seen = std::max(seen, k);
        // An administrator's script adds a terminal, finds it whole and
        // deletes it; the next listing checks that it is gone. Once the
        // count row is there, its ID (MAX + 1) is beyond the committer's.
        if (before > 0) {
            ++adds;
            if (before < kCommits) ++addsDuringCommits;
            if (!AddListDelete(home.Path(), runs)) ++failures;
        }
        if (committerDone) ++afterwards;
        if (!committerDone && ::waitpid(committer, &status, WNOHANG) == committer) committerDone = true;
    }
    if (!committerDone) {
        ::kill(committer, SIGKILL);
        ::waitpid(committer, &status, 0);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "committer did not end normally";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the committing process failed";
    EXPECT_EQ(committed->load(), kCommits);
    EXPECT_EQ(seen, kCommits);
    EXPECT_GT(adds, 0);
    std::printf("%d listings and %d add-list-deletes (%d while committing) over %d transactions\n", runs, adds,
                addsDuringCommits, kCommits);
    ::munmap(committed, sizeof(std::atomic<int>));

    // The database was switched to write-ahead logging once, and stays so.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(home.File(kTerminalDbName).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Starts `n` varnel-cli at one moment: each child waits on a pipe that the
// parent closes once all are forked. Returns their exit statuses; stderr of
// child i goes to scratch/err<i>.
std::vector<int> StartTogether(const std::string& home, const test::TempFolder& scratch, int n) {
    int gate[2];
    if (::pipe(gate) != 0) return {};
    std::vector<pid_t> pids;
    const std::string exe = std::string(VARNEL_BIN_DIR) + "/varnel-cli";
    for (int i = 0; i < n; ++i) {
        const std::string err = scratch.File("err" + std::to_string(i));
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            while (::read(gate[0], &c, 1) > 0) {
            }
            ::setenv("VARNEL_HOME", home.c_str(), 1);
            const int devnull = ::open("/dev/null", O_RDWR);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(e, 2);
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        pids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);  // go
    std::vector<int> statuses;
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return statuses;
}

TEST(SharedFolder, ProgramsStartingTogetherOnAFreshFolderAllSucceed) {
    // Fresh folders: each start finds no DB.sqlite and no config.ini, and
    // they all create them at the same moment.
    for (int round = 0; round < 5; ++round) {
        test::TempFolder home, scratch;
        const std::vector<int> statuses = StartTogether(home.Path(), scratch, 4);
        ASSERT_EQ(statuses.size(), 4u);
        for (size_t i = 0; i < statuses.size(); ++i)
            EXPECT_EQ(statuses[i], 0) << "round " << round << ", program " << i << ": "
                                      << test::ReadFile(scratch.File("err" + std::to_string(i)));
        // config.ini is the whole default text, whoever wrote it.
        EXPECT_EQ(test::ReadFile(home.File("config.ini")), DefaultConfigText());
        // One start line per program; no line torn or lost.
        const std::string log = test::ReadFile(home.File("log.txt"));
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
        // Both tables exist once.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(home.File(kTerminalDbName).c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master"
                                         " WHERE type = 'table' ORDER BY name)",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "SchemaVersions,TRmachines,tblEmp");
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
}

}  // namespace
}  // namespace varnel

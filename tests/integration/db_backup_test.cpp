// The database backup: a consistent snapshot while another connection
// writes, in both journal modes; refused targets fail loudly and leave no
// file under the final name; a second copy replaces the first.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "maintenance/db_backup.h"
#include "support/temp_folder.h"
#include "terminals/terminal_db.h"

namespace varnel::test {
namespace {

sqlite3* Open(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    return db;
}

void Exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
}

int64_t Count(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

std::string IntegrityOf(const std::string& path) {
    sqlite3* db = nullptr;
    std::string out = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Rows are numbered 1..n in order, one per transaction, each with the
// number of its transaction: a copy holds a prefix of them, never a gap.
class Writer {
public:
    explicit Writer(const std::string& path) : db_(Open(path)) {
        Exec(db_, "CREATE TABLE IF NOT EXISTS w (n INTEGER PRIMARY KEY, pad TEXT)");
    }
    ~Writer() {
        Stop();
        sqlite3_close(db_);
    }
    void Start() {
        thread_ = std::thread([this] {
            while (!stop_) {
                const int64_t n = committed_ + 1;
                Exec(db_, "BEGIN IMMEDIATE; INSERT INTO w VALUES (" + std::to_string(n) +
                              ", hex(randomblob(300))); COMMIT");
                committed_ = n;
                // An office program writes now and then, not in a tight loop.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int64_t Committed() const { return committed_; }

private:
    sqlite3* db_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> committed_{0};
};

class DbBackup : public ::testing::TestWithParam<bool> {};  // WAL or rollback journal

TEST_P(DbBackup, SnapshotWhileAnotherConnectionWrites) {
    AppHome home;
    TempFolder target;
    const std::string source = home.File(kTerminalDbName);
    CreateTerminalSchema(*db::OpenSqlite(source));
    sqlite3* setup = Open(source);
    if (GetParam()) Exec(setup, "PRAGMA journal_mode=WAL");
    sqlite3_close(setup);

    Writer writer(source);
    writer.Start();
    while (writer.Committed() < 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int round = 0; round < 3; ++round) {
        const int64_t before = writer.Committed();
        const BackupResult r = BackupDatabase(target.Path());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.target, target.Path() + "DB_BackUP.sqlite");
        EXPECT_EQ(BackupMessage(r), "גיבוי בוצע בהצלחה");
        EXPECT_EQ(IntegrityOf(r.target), "ok");
        struct stat from {}, to {};
        ASSERT_EQ(::stat(source.c_str(), &from), 0);
        ASSERT_EQ(::stat(r.target.c_str(), &to), 0);
        EXPECT_EQ(to.st_mode & 0777, from.st_mode & 0777) << "the copy is as private as the database";
        sqlite3* copy = Open(r.target);
        const int64_t rows = Count(copy, "SELECT count(*) FROM w");
        EXPECT_GE(rows, before) << "every row committed before the backup is in it";
        EXPECT_EQ(Count(copy, "SELECT max(n) FROM w"), rows) << "no gap: a snapshot, not a mix";
        EXPECT_EQ(Count(copy, "SELECT count(*) FROM TRmachines"), 0) << "the program's tables came along";
        sqlite3_close(copy);
    }
    writer.Stop();
    EXPECT_EQ(FolderEntries(target.Path()), std::vector<std::string>{"DB_BackUP.sqlite"})
        << "nothing but the copy is left in the folder";
}

INSTANTIATE_TEST_SUITE_P(JournalModes, DbBackup, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Wal" : "Rollback"; });

TEST(DbBackupFailures, RefusedTargetsFailLoudly) {
    AppHome home;
    CreateTerminalSchema(*db::OpenSqlite(home.File(kTerminalDbName)));
    sqlite3* setup = Open(home.File(kTerminalDbName));
    sqlite3_close(setup);
    TempFolder scratch;
    WriteFile(scratch.File("plain-file"), "x");
    // A folder that does not exist, a file in its place, and a folder no
    // one may write in (even root).
    for (const std::string& folder : {scratch.File("missing"), scratch.File("plain-file"), std::string("/proc")}) {
        const BackupResult r = BackupDatabase(folder);
        EXPECT_FALSE(r.ok) << folder;
        EXPECT_NE(BackupMessage(r), "גיבוי בוצע בהצלחה");
        EXPECT_EQ(BackupMessage(r).rfind("הגיבוי נכשל: ", 0), 0u) << BackupMessage(r);
        EXPECT_FALSE(FileExists(folder + "/DB_BackUP.sqlite")) << folder;
    }
    if (::geteuid() != 0) {
        TempFolder readOnly;
        ::chmod(readOnly.Path().c_str(), 0555);
        EXPECT_FALSE(BackupDatabase(readOnly.Path()).ok);
        ::chmod(readOnly.Path().c_str(), 0755);
    }
    // No database: nothing is made up.
    AppHome empty;
    TempFolder target;
    EXPECT_FALSE(BackupDatabase(target.Path()).ok);
    EXPECT_FALSE(FileExists(target.File("DB_BackUP.sqlite")));
    EXPECT_FALSE(FileExists(empty.File(kTerminalDbName)));
}

TEST(DbBackupFailures, DiskFullKeepsTheEarlierCopy) {
    AppHome home;
    TempFolder target;
    CreateTerminalSchema(*db::OpenSqlite(home.File(kTerminalDbName)));
    sqlite3* setup = Open(home.File(kTerminalDbName));
    Exec(setup, "CREATE TABLE big (b BLOB); INSERT INTO big VALUES (randomblob(400000))");
    sqlite3_close(setup);
    ASSERT_TRUE(BackupDatabase(target.Path()).ok);
    const std::string first = ReadFile(target.File("DB_BackUP.sqlite"));

    setup = Open(home.File(kTerminalDbName));
    Exec(setup, "INSERT INTO big VALUES (randomblob(400000))");
    sqlite3_close(setup);
    // Files may grow to 600 kB only: the copy cannot be written whole.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 600000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const BackupResult r = BackupDatabase(target.Path());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(ReadFile(target.File("DB_BackUP.sqlite")), first) << "the earlier copy stays as it was";
    EXPECT_EQ(FolderEntries(target.Path()), std::vector<std::string>{"DB_BackUP.sqlite"})
        << "the temporary file is gone";
}

}  // namespace
}  // namespace varnel::test

// DB.sqlite as every connection opens it: journal mode, lock waits and
// write transactions.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "app/errors.h"
#include "support/temp_folder.h"
#include "terminals/terminal_db.h"

namespace varnel {
namespace {

std::string One(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string out = "(error)";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        else out = "(no row)";
    }
    sqlite3_finalize(st);
    return out;
}

sqlite3* Open(const std::string& path) {
    std::string why;
    sqlite3* db = OpenDatabaseFile(path, why);
    EXPECT_NE(db, nullptr) << why;
    return db;
}

TEST(DatabaseFile, FreshFileGetsTablesAndWriteAheadLogKeptAcrossOpens) {
    test::TempFolder dir;
    const std::string path = dir.File(kTerminalDbName);
    for (int open = 0; open < 2; ++open) {
        sqlite3* db = Open(path);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(One(db, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(One(db, "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'table'"
                          " ORDER BY name)"),
                  "SchemaVersions,TRmachines,tblEmp");
        sqlite3_close(db);
    }
    // A plain connection of another program finds the mode in the file.
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
    EXPECT_EQ(One(plain, "PRAGMA journal_mode"), "wal");
    sqlite3_close(plain);
}

TEST(DatabaseFile, NotADatabaseIsRefusedWithAReason) {
    test::TempFolder dir;
    test::WriteFile(dir.File(kTerminalDbName), std::string(4096, 'x'));
    std::string why;
    EXPECT_EQ(OpenDatabaseFile(dir.File(kTerminalDbName), why), nullptr);
    EXPECT_NE(why.find("not a database"), std::string::npos) << why;
}

TEST(DatabaseFile, WriterWaitsForAnotherConnectionsLockThenGivesUpWithAClearReason) {
    test::TempFolder dir;
    const std::string path = dir.File(kTerminalDbName);
    sqlite3* holder = Open(path);
    sqlite3* other = Open(path);
    ASSERT_TRUE(holder && other);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Readers go on while the write lock is held (write-ahead log).
    EXPECT_EQ(One(other, "SELECT count(*) FROM TRmachines"), "0");
    // A writer waits the whole bounded time, then says why.
    try {
        DbWriteTransaction t(other);
        ADD_FAILURE() << "began a write while another connection held the lock";
    } catch (const ProcessingError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("database is locked"), std::string::npos) << what;
        EXPECT_NE(what.find("5 seconds"), std::string::npos) << what;
    }
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    sqlite3_close(other);
}

TEST(DatabaseFile, WriteTransactionCommitsOrRollsBackWhole) {
    test::TempFolder dir;
    sqlite3* db = Open(dir.File(kTerminalDbName));
    ASSERT_NE(db, nullptr);
    {
        DbWriteTransaction t(db);
        sqlite3_exec(db, "INSERT INTO TRmachines (ID, mName) VALUES (1, 'kept')", nullptr, nullptr, nullptr);
        t.Commit();
    }
    {
        DbWriteTransaction t(db);
        sqlite3_exec(db, "INSERT INTO TRmachines (ID, mName) VALUES (2, 'dropped')", nullptr, nullptr, nullptr);
        // Left without Commit, as when the operation throws halfway.
    }
    EXPECT_EQ(One(db, "SELECT group_concat(mName) FROM TRmachines"), "kept");
    sqlite3_close(db);
}

}  // namespace
}  // namespace varnel

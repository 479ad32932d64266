// The database seam over a real SQLite file: bound values of every kind come
// back as they went in, a transaction not committed leaves nothing, a second
// writer waits and then fails as busy instead of blocking for ever.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/database.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

TEST(DatabaseSeam, ValuesRoundTripThroughBoundParameters) {
    test::TempFolder dir;
    auto db = db::OpenSqlite(dir.File("t.sqlite"));
    db->Exec("CREATE TABLE t (a BIGINT, b TEXT, c TEXT)");
    // A quote, a NUL-free SQL fragment and a big number: values, never SQL.
    const std::string hostile = "x'); DROP TABLE t; --";
    db->Exec("INSERT INTO t (a, b, c) VALUES (?, ?, ?)", {int64_t{9'000'000'000}, hostile, nullptr});
    const auto rows = db->Query("SELECT a, b, c FROM t WHERE b = ?", {hostile});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(db::AsInt(rows[0][0]), 9'000'000'000);
    EXPECT_EQ(db::AsText(rows[0][1]), hostile);
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(rows[0][2]));
    EXPECT_THROW(db->Exec("INSERT INTO t (a) VALUES (?)", {}), db::DbError);
}

TEST(DatabaseSeam, UncommittedTransactionLeavesNothingAndManyRowsCount) {
    test::TempFolder dir;
    auto db = db::OpenSqlite(dir.File("t.sqlite"));
    db->Exec("CREATE TABLE t (k BIGINT PRIMARY KEY)");
    {
        db::Transaction tx(*db);
        db->ExecMany("INSERT INTO t (k) VALUES (?)", {{int64_t{1}}, {int64_t{2}}});
    }
    EXPECT_EQ(db::AsInt(db->Query("SELECT count(*) FROM t")[0][0]), 0);
    db::Transaction tx(*db);
    EXPECT_EQ(db->ExecMany("INSERT INTO t (k) VALUES (?) ON CONFLICT DO NOTHING",
                           {{int64_t{1}}, {int64_t{2}}, {int64_t{1}}}),
              2);
    tx.Commit();
    EXPECT_EQ(db::AsInt(db->Query("SELECT count(*) FROM t")[0][0]), 2);
}

TEST(DatabaseSeam, SecondWriterFailsAsBusyAfterItsWait) {
    test::TempFolder dir;
    const std::string path = dir.File("t.sqlite");
    auto first = db::OpenSqlite(path);
    first->Exec("CREATE TABLE t (k BIGINT)");
    auto second = db::OpenSqlite(path, 50);
    db::Transaction holding(*first);
    try {
        second->Begin();
        FAIL() << "a second writer got the lock";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.busy()) << e.what();
    }
}

TEST(DatabaseSeam, NewFileIsItsOwnersOnly) {
    test::TempFolder dir;
    const std::string path = dir.File("t.sqlite");
    db::OpenSqlite(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace varnel

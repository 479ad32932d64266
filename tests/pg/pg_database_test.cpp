// The database seam against a real PostgreSQL server that this program
// starts: the same promises as on SQLite (values only as bound parameters,
// transactions, a bounded wait for a lock), the password never shown and
// never taken from config.ini, and a clear failure when the server is gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "app/config.h"
#include "db/database.h"
#include "support/pg_server.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

using test::SharedPgServer;

std::unique_ptr<db::Database> FreshDatabase(int busyMs = 5000) {
    auto& server = SharedPgServer();
    return db::OpenPostgres(server.Url(server.NewDatabase()), busyMs);
}

TEST(PgDatabase, NumbersParametersOutsideQuotedTextAndComments) {
    const struct {
        const char* sql;
        const char* numbered;
    } cases[] = {
        {"SELECT ?", "SELECT $1"},
        {"INSERT INTO t VALUES (?, ?, ?)", "INSERT INTO t VALUES ($1, $2, $3)"},
        {"SELECT '?', ? FROM t", "SELECT '?', $1 FROM t"},
        {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1"},
        {"SELECT \"odd?name\" FROM t WHERE a = ?", "SELECT \"odd?name\" FROM t WHERE a = $1"},
        {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2"},
        {"SELECT /* ? */ ?", "SELECT /* ? */ $1"},
        {"SELECT 'unclosed ?", "SELECT 'unclosed ?"},
    };
    for (const auto& c : cases) EXPECT_EQ(db::NumberedParameters(c.sql), c.numbered) << c.sql;
}

TEST(PgDatabase, ValuesRoundTripThroughBoundParameters) {
    auto db = FreshDatabase();
    EXPECT_EQ(db->engine(), db::Engine::kPostgres);
    db->Exec("CREATE TABLE t (a BIGINT, b TEXT, c TEXT, d INTEGER)");
    const std::string hostile = "x'); DROP TABLE t; -- ? $1 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d";
    db->Exec("INSERT INTO t (a, b, c, d) VALUES (?, ?, ?, ?)", {int64_t{9'000'000'000}, hostile, nullptr, int64_t{-7}});
    const auto rows = db->Query("SELECT a, b, c, d, count(*) OVER (), sum(a) OVER () FROM t WHERE b = ?", {hostile});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<int64_t>(rows[0][0]), 9'000'000'000);
    EXPECT_EQ(db::AsText(rows[0][1]), hostile);
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(rows[0][2]));
    EXPECT_EQ(std::get<int64_t>(rows[0][3]), -7);
    EXPECT_EQ(std::get<int64_t>(rows[0][4]), 1);
    // sum() of BIGINT is numeric on the server; a whole one is a number here.
    EXPECT_EQ(std::get<int64_t>(rows[0][5]), 9'000'000'000);
    // A whole number bound where text is kept, and the other way round.
    db->Exec("INSERT INTO t (a, b) VALUES (?, ?)", {std::string("12"), int64_t{34}});
    EXPECT_EQ(db::AsText(db->Query("SELECT b FROM t WHERE a = ?", {int64_t{12}}).at(0)[0]), "34");
    EXPECT_THROW(db->Exec("INSERT INTO t (a) VALUES (?)", {}), db::DbError);
    EXPECT_THROW(db->Exec("SELEC nonsense"), db::DbError);
    // The connection is still good after refusals.
    EXPECT_EQ(db::AsInt(db->Query("SELECT count(*) FROM t")[0][0]), 2);
}

TEST(PgDatabase, UncommittedTransactionLeavesNothingAndManyRowsCount) {
    auto db = FreshDatabase();
    db->Exec("CREATE TABLE t (k BIGINT PRIMARY KEY, v TEXT)");
    {
        db::Transaction tx(*db);
        db->ExecMany("INSERT INTO t (k) VALUES (?)", {{int64_t{1}}, {int64_t{2}}});
    }
    EXPECT_EQ(db::AsInt(db->Query("SELECT count(*) FROM t")[0][0]), 0);
    // More rows than one pipelined batch, the last 300 repeats.
    std::vector<std::vector<db::Value>> rows;
    for (int64_t k = 0; k < 900; ++k) rows.push_back({k % 600, std::to_string(k)});
    db::Transaction tx(*db);
    EXPECT_EQ(db->ExecMany("INSERT INTO t (k, v) VALUES (?, ?) ON CONFLICT DO NOTHING", rows), 600);
    tx.Commit();
    EXPECT_EQ(db::AsInt(db->Query("SELECT count(*) FROM t")[0][0]), 600);
}

TEST(PgDatabase, FailedRowInManyRowsFailsTheWholeTransaction) {
    auto db = FreshDatabase();
    db->Exec("CREATE TABLE t (k BIGINT PRIMARY KEY)");
    std::vector<std::vector<db::Value>> rows;
    for (int64_t k = 0; k < 300; ++k) rows.push_back({k});
    rows.push_back({int64_t{5}});  // a repeat with no ON CONFLICT: refused
    {
        db::Transaction tx(*db);
        EXPECT_THROW(db->ExecMany("INSERT INTO t (k) VALUES (?)", rows), db::DbError);
        // The server ended the transaction's usefulness; a commit must not pass for one.
        EXPECT_THROW(tx.Commit(), db::DbError);
    }
    EXPECT_EQ(db::AsInt(db->Query("SELECT count(*) FROM t")[0][0]), 0);
}

TEST(PgDatabase, SecondWriterFailsAsBusyAfterItsWait) {
    auto& server = SharedPgServer();
    const std::string url = server.Url(server.NewDatabase());
    auto first = db::OpenPostgres(url);
    auto second = db::OpenPostgres(url, 100);
    first->Exec("CREATE TABLE t (k BIGINT PRIMARY KEY, v BIGINT)");
    first->Exec("INSERT INTO t VALUES (1, 0)");
    db::Transaction holding(*first);
    first->Exec("UPDATE t SET v = 1 WHERE k = 1");
    db::Transaction waiting(*second);
    try {
        second->Exec("UPDATE t SET v = 2 WHERE k = 1");
        FAIL() << "a second writer got the row";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(e.busy()) << e.what();
    }
}

TEST(PgDatabase, PasswordComesFromThePasswordFileAndIsNeverShown) {
    auto& server = SharedPgServer();
    const std::string name = server.NewDatabase();
    // The least a PC needs: a role that logs in and owns its database.
    server.Admin("CREATE ROLE payroll LOGIN PASSWORD 'S3cret-pw'");
    server.Admin("ALTER DATABASE " + name + " OWNER TO payroll");
    test::TempFolder dir;
    const std::string passFile = dir.File("pgpass");
    test::WriteFile(passFile, "127.0.0.1:" + std::to_string(server.Port()) + ":" + name + ":payroll:S3cret-pw\n");
    ::chmod(passFile.c_str(), 0600);

    ::unsetenv("PGPASSFILE");
    EXPECT_THROW(db::OpenPostgres(server.Url(name, "payroll")), db::DbError) << "no password, no entry";
    ::setenv("PGPASSFILE", passFile.c_str(), 1);
    auto db = db::OpenPostgres(server.Url(name, "payroll"));
    db->Exec("CREATE TABLE t (k BIGINT)");
    EXPECT_EQ(db::AsText(db->Query("SELECT current_user")[0][0]), "payroll");
    ::unsetenv("PGPASSFILE");

    // Given in the text itself (VARNEL_DATABASE_URL may), it is still not shown.
    auto withPassword =
        db::OpenPostgres("postgresql://payroll:S3cret-pw@127.0.0.1:" + std::to_string(server.Port()) + "/" + name);
    EXPECT_EQ(withPassword->Describe().find("S3cret"), std::string::npos) << withPassword->Describe();
    EXPECT_NE(withPassword->Describe().find("payroll@127.0.0.1"), std::string::npos) << withPassword->Describe();
    try {
        db::OpenPostgres("postgresql://payroll:Wrong-pw@127.0.0.1:" + std::to_string(server.Port()) + "/" + name);
        FAIL() << "a wrong password connected";
    } catch (const db::DbError& e) {
        EXPECT_EQ(std::string(e.what()).find("Wrong-pw"), std::string::npos) << e.what();
    }
}

// Where the program finds the server: the environment over config.ini, no
// password accepted in config.ini, SQLite when neither names one.
TEST(PgDatabase, ConfiguredUrlChoosesTheEngine) {
    auto& server = SharedPgServer();
    const std::string name = server.NewDatabase();
    test::AppHome home;
    SetConfigPath(home.File("config.ini"));
    ::unsetenv("VARNEL_DATABASE_URL");
    test::WriteFile(home.File("config.ini"), "[Config]\r\nFileFormat=SORIN\r\n");
    EXPECT_EQ(db::OpenConfigured(home.File("DB.sqlite"))->engine(), db::Engine::kSqlite);

    test::WriteFile(home.File("config.ini"), "[Config]\r\n[Database]\r\nUrl=" + server.Url(name) + "\r\n");
    auto db = db::OpenConfigured(home.File("DB.sqlite"));
    EXPECT_EQ(db->engine(), db::Engine::kPostgres);
    EXPECT_EQ(db::AsText(db->Query("SELECT current_database()")[0][0]), name);

    // The environment wins: here it names a server that is not there.
    ::setenv("VARNEL_DATABASE_URL", "postgresql://varnel@127.0.0.1:1/nothing?connect_timeout=2", 1);
    EXPECT_THROW(db::OpenConfigured(home.File("DB.sqlite")), db::DbError);
    ::unsetenv("VARNEL_DATABASE_URL");

    for (const std::string url : {"postgresql://varnel:pw@127.0.0.1/x", "host=127.0.0.1 password=pw dbname=x"}) {
        test::WriteFile(home.File("config.ini"), "[Database]\r\nUrl=" + url + "\r\n");
        try {
            db::OpenConfigured(home.File("DB.sqlite"));
            FAIL() << "a password in config.ini was taken: " << url;
        } catch (const db::DbError& e) {
            EXPECT_NE(std::string(e.what()).find("pgpass"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("pw@"), std::string::npos) << e.what();
        }
    }
    SetConfigPath("config.ini");
}

TEST(PgDatabase, ServerGoneIsAClearFailureAndARestartServesAgain) {
    auto& server = SharedPgServer();
    const std::string url = server.Url(server.NewDatabase());
    auto db = db::OpenPostgres(url);
    db->Exec("CREATE TABLE t (k BIGINT)");
    server.Stop();
    try {
        db->Exec("INSERT INTO t VALUES (1)");
        ADD_FAILURE() << "a statement passed with the server stopped";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("lost"), std::string::npos) << e.what();
    }
    try {
        db::OpenPostgres(url);
        ADD_FAILURE() << "connected to a stopped server";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot reach the database server"), std::string::npos) << e.what();
    }
    server.Start();
    auto again = db::OpenPostgres(url);
    again->Exec("INSERT INTO t VALUES (1)");
    EXPECT_EQ(db::AsInt(again->Query("SELECT count(*) FROM t")[0][0]), 1);
}

}  // namespace
}  // namespace varnel

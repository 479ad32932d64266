#pragma once
// One small seam in front of the program's relational tables: SQLite in the
// application folder by default, a shared PostgreSQL server when one is set.
// Statements take values only through bound parameters, written `?` in the
// SQL text whatever the engine (the PostgreSQL side numbers them). Keep the
// SQL to what both engines take: standard types (BIGINT, INTEGER, TEXT),
// primary keys, INSERT ... ON CONFLICT DO NOTHING, no engine functions;
// where a statement must differ, ask engine().
//
// Every failure throws DbError with an English reason (for log.txt and
// varnel-cli). A connection belongs to one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/errors.h"

namespace varnel::db {

enum class Engine { kSqlite, kPostgres };

// A bound parameter or a column value: SQL NULL, a whole number or a text.
using Value = std::variant<std::nullptr_t, int64_t, std::string>;
using Row = std::vector<Value>;

// Column helpers: the value as a number or a text (NULL gives 0 or "").
int64_t AsInt(const Value& v);
std::string AsText(const Value& v);

class DbError : public ProcessingError {
public:
    // `busy`: another connection held the lock beyond the wait.
    DbError(const std::string& what, bool busy = false)
        : ProcessingError(kFileError, what), busy_(busy) {}
    bool busy() const { return busy_; }

private:
    bool busy_;
};

class Database {
public:
    virtual ~Database() = default;
    virtual Engine engine() const = 0;
    // What the log calls it: a file path, or the server without its password.
    virtual std::string Describe() const = 0;

    // Runs one statement, `params` bound in order to its `?` marks, and
    // returns its rows (none for a statement without a result).
    virtual std::vector<Row> Query(const std::string& sql, const std::vector<Value>& params = {}) = 0;
    void Exec(const std::string& sql, const std::vector<Value>& params = {}) { Query(sql, params); }
    // The same statement once per parameter row, prepared once: for many
    // rows inside one transaction. Returns how many rows it changed.
    virtual int64_t ExecMany(const std::string& sql, const std::vector<std::vector<Value>>& rows) = 0;

    // A write transaction: waits up front for the write lock (BEGIN
    // IMMEDIATE on SQLite), so a read-then-write cannot fail half-way.
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() noexcept = 0;
};

// Begin on construction, rollback on destruction unless committed.
class Transaction {
public:
    explicit Transaction(Database& db) : db_(db) { db_.Begin(); }
    ~Transaction() {
        if (!done_) db_.Rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        db_.Commit();
        done_ = true;
    }

private:
    Database& db_;
    bool done_ = false;
};

// PostgreSQL at `url`, a libpq connection string or URI. The password comes
// from libpq's own sources (~/.pgpass, PGPASSFILE, PGPASSWORD) or the text
// itself; it is never shown. A lock held elsewhere fails as busy after
// `busyMs`. Throws DbError when the server cannot be reached or refuses.
std::unique_ptr<Database> OpenPostgres(const std::string& url, int busyMs = 5000);

// `sql` with each `?` outside quoted text and comments numbered $1..$n, as
// PostgreSQL wants its parameters.
std::string NumberedParameters(const std::string& sql);

// Where the shared tables live: VARNEL_DATABASE_URL when set, else
// [Database] Url of config.ini; empty for the application folder's SQLite.
// A Url in config.ini that carries a password is refused (DbError): the
// file is read by everyone who runs the program.
std::string DatabaseUrl();

// The shared tables' database: PostgreSQL when DatabaseUrl() names one, else
// the SQLite file `sqlitePath`.
std::unique_ptr<Database> OpenConfigured(const std::string& sqlitePath, int busyMs = 5000);

// Opens (creating when missing, mode 0600) an SQLite file the one way every
// user of the application folder's databases does: write-ahead log, a
// bounded wait for another process's lock (`busyMs`), foreign keys on.
std::unique_ptr<Database> OpenSqlite(const std::string& path, int busyMs = 5000);

}  // namespace varnel::db

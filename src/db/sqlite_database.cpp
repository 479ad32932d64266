// The SQLite side of the database seam.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>

#include "db/database.h"

namespace varnel::db {

int64_t AsInt(const Value& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) return *i;
    if (const auto* s = std::get_if<std::string>(&v)) {
        try {
            return std::stoll(*s);
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

std::string AsText(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    return {};
}

namespace {

// SQLite's own timeout sleeps up to 100 ms between tries, and a process
// committing again and again frees the lock only for moments; a 1 ms step
// nearly always meets such a moment.
struct BusyWait {
    int ms;
    std::chrono::steady_clock::time_point started;
};

int WaitForLock(void* arg, int tries) {
    auto* w = static_cast<BusyWait*>(arg);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) w->started = now;
    if (now - w->started >= std::chrono::milliseconds(w->ms)) return 0;
    ::usleep(1000);
    return 1;
}

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK)
            throw Error(db);
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    static DbError Error(sqlite3* db) {
        std::string text = db ? sqlite3_errmsg(db) : "out of memory";
        return DbError(text, db && (sqlite3_extended_errcode(db) & 0xff) == SQLITE_BUSY);
    }

    void Bind(const std::vector<Value>& params) {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        const int wanted = sqlite3_bind_parameter_count(st_);
        if (static_cast<int>(params.size()) != wanted)
            throw DbError("statement wants " + std::to_string(wanted) + " values, was given " +
                          std::to_string(params.size()));
        for (int i = 0; i < wanted; ++i) {
            const Value& v = params[static_cast<size_t>(i)];
            int rc = SQLITE_OK;
            if (const auto* n = std::get_if<int64_t>(&v))
                rc = sqlite3_bind_int64(st_, i + 1, *n);
            else if (const auto* s = std::get_if<std::string>(&v))
                rc = sqlite3_bind_text(st_, i + 1, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_null(st_, i + 1);
            if (rc != SQLITE_OK) throw Error(db_);
        }
    }

    // Steps to the end, collecting rows when `out` is given.
    void Run(std::vector<Row>* out) {
        const int columns = sqlite3_column_count(st_);
        for (;;) {
            const int rc = sqlite3_step(st_);
            if (rc == SQLITE_DONE) return;
            if (rc != SQLITE_ROW) throw Error(db_);
            if (!out) continue;
            Row row;
            row.reserve(static_cast<size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(st_, c)) {
                    case SQLITE_NULL:
                        row.emplace_back(nullptr);
                        break;
                    case SQLITE_INTEGER:
                        row.emplace_back(static_cast<int64_t>(sqlite3_column_int64(st_, c)));
                        break;
                    default: {
                        const auto* t = sqlite3_column_text(st_, c);
                        row.emplace_back(std::string(t ? reinterpret_cast<const char*>(t) : "",
                                                     static_cast<size_t>(sqlite3_column_bytes(st_, c))));
                    }
                }
            }
            out->push_back(std::move(row));
        }
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

class SqliteDatabase final : public Database {
public:
    SqliteDatabase(sqlite3* db, std::string path, int busyMs) : db_(db), path_(std::move(path)), wait_{busyMs, {}} {
        sqlite3_busy_handler(db_, WaitForLock, &wait_);
    }
    ~SqliteDatabase() override {
        if (inTransaction_) Rollback();
        sqlite3_close(db_);
    }

    Engine engine() const override { return Engine::kSqlite; }
    std::string Describe() const override { return path_; }

    std::vector<Row> Query(const std::string& sql, const std::vector<Value>& params) override {
        Statement st(db_, sql);
        st.Bind(params);
        std::vector<Row> rows;
        st.Run(&rows);
        return rows;
    }

    int64_t ExecMany(const std::string& sql, const std::vector<std::vector<Value>>& rows) override {
        Statement st(db_, sql);
        int64_t changed = 0;
        for (const auto& params : rows) {
            st.Bind(params);
            st.Run(nullptr);
            changed += sqlite3_changes(db_);
        }
        return changed;
    }

    void Begin() override {
        Simple("BEGIN IMMEDIATE");
        inTransaction_ = true;
    }
    void Commit() override {
        Simple("COMMIT");
        inTransaction_ = false;
    }
    void Rollback() noexcept override {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        inTransaction_ = false;
    }

private:
    void Simple(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw Statement::Error(db_);
    }

    sqlite3* db_;
    std::string path_;
    BusyWait wait_;
    bool inTransaction_ = false;
};

}  // namespace

std::unique_ptr<Database> OpenSqlite(const std::string& path, int busyMs) {
    // Created by us for its owner only; an existing file keeps its mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    sqlite3* db = nullptr;
    // A connection belongs to one thread at a time (database.h): SQLite's
    // own per-call locking would only cost time.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        DbError e = Statement::Error(db);
        sqlite3_close(db);
        throw DbError(path + ": " + e.what());
    }
    auto result = std::make_unique<SqliteDatabase>(db, path, busyMs);
    // Write-ahead logging lets readers go on while one writer commits. A file
    // system that cannot share the log's index keeps the old mode.
    try {
        result->Exec("PRAGMA journal_mode=WAL");
    } catch (const DbError&) {
    }
    result->Exec("PRAGMA foreign_keys=ON");
    // The log is synced at each commit, so a committed transaction survives
    // a power cut, not only a crash.
    result->Exec("PRAGMA synchronous=FULL");
    return result;
}

}  // namespace varnel::db

// The PostgreSQL side of the database seam, on libpq: the plain C client
// library every Debian release carries, so no C++ wrapper's ABI to follow.
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/config.h"
#include "db/database.h"

namespace varnel::db {

namespace {

// Type numbers of pg_type that come back as whole numbers.
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kBool = 16, kNumeric = 1700;

// SQLSTATEs of a lock or a transaction that lost to another one: waiting
// longer or trying again may work.
bool BusyState(const char* state) {
    if (!state) return false;
    return std::strcmp(state, "55P03") == 0 || std::strcmp(state, "40001") == 0 ||
           std::strcmp(state, "40P01") == 0;
}

std::string Trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

class PostgresDatabase final : public Database {
public:
    explicit PostgresDatabase(PGconn* conn) : conn_(conn) {
        describe_ = std::string("PostgreSQL ") + (PQuser(conn_) ? PQuser(conn_) : "") + "@" +
                    (PQhost(conn_) ? PQhost(conn_) : "") + ":" + (PQport(conn_) ? PQport(conn_) : "") + "/" +
                    (PQdb(conn_) ? PQdb(conn_) : "");
    }
    ~PostgresDatabase() override {
        if (inTransaction_) Rollback();
        PQfinish(conn_);
    }

    Engine engine() const override { return Engine::kPostgres; }
    std::string Describe() const override { return describe_; }

    std::vector<Row> Query(const std::string& sql, const std::vector<Value>& params) override {
        const std::string numbered = NumberedParameters(sql);
        Params p(params);
        ResultPtr r(PQexecParams(conn_, numbered.c_str(), p.count(), nullptr, p.values(), nullptr, nullptr, 0),
                    &PQclear);
        Check(r.get());
        return Rows(r.get());
    }

    int64_t ExecMany(const std::string& sql, const std::vector<std::vector<Value>>& rows) override {
        if (rows.empty()) return 0;
        const std::string numbered = NumberedParameters(sql);
        ResultPtr prepared(PQprepare(conn_, "", numbered.c_str(), 0, nullptr), &PQclear);
        Check(prepared.get());
        // The rows go out in a pipeline, many before the first answer is read:
        // against a server across a network one round trip per batch, not
        // per row. Batches stay small enough that neither side's socket
        // buffer fills while the other is still writing.
        constexpr size_t kBatch = 256;
        int64_t changed = 0;
        for (size_t start = 0; start < rows.size(); start += kBatch) {
            const size_t end = std::min(rows.size(), start + kBatch);
            if (PQenterPipelineMode(conn_) != 1) throw Failure(nullptr);
            std::string firstError;
            bool busy = false;
            for (size_t i = start; i < end; ++i) {
                Params p(rows[i]);
                if (PQsendQueryPrepared(conn_, "", p.count(), p.values(), nullptr, nullptr, 0) != 1) {
                    firstError = Trimmed(PQerrorMessage(conn_));
                    break;
                }
            }
            if (firstError.empty() && PQpipelineSync(conn_) != 1) firstError = Trimmed(PQerrorMessage(conn_));
            // Every answer up to the sync's is read, also after a failure, so
            // the connection comes out of the pipeline clean.
            if (firstError.empty()) {
                for (;;) {
                    PGresult* raw = PQgetResult(conn_);
                    if (!raw) {
                        // The end of one statement's results, or of the connection.
                        if (PQstatus(conn_) != CONNECTION_BAD) continue;
                        firstError = Trimmed(PQerrorMessage(conn_));
                        if (firstError.empty()) firstError = "the database server closed the connection";
                        break;
                    }
                    ResultPtr r(raw, &PQclear);
                    const ExecStatusType st = PQresultStatus(raw);
                    if (st == PGRES_PIPELINE_SYNC) break;
                    if (st == PGRES_COMMAND_OK) {
                        changed += std::atoll(PQcmdTuples(raw));
                    } else if (st != PGRES_PIPELINE_ABORTED && firstError.empty()) {
                        firstError = Trimmed(PQresultErrorMessage(raw));
                        busy = BusyState(PQresultErrorField(raw, PG_DIAG_SQLSTATE));
                    }
                    if (PQstatus(conn_) == CONNECTION_BAD) {
                        if (firstError.empty()) firstError = Trimmed(PQerrorMessage(conn_));
                        break;
                    }
                }
            }
            PQexitPipelineMode(conn_);
            if (!firstError.empty()) throw Lost(DbError(firstError, busy));
        }
        return changed;
    }

    void Begin() override {
        Simple("BEGIN");
        inTransaction_ = true;
    }
    void Commit() override {
        // A transaction that failed earlier answers COMMIT with ROLLBACK and
        // no error: that must not pass for a commit.
        ResultPtr r(PQexec(conn_, "COMMIT"), &PQclear);
        inTransaction_ = false;
        Check(r.get());
        if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0)
            throw DbError("the transaction was rolled back by the server");
    }
    void Rollback() noexcept override {
        inTransaction_ = false;
        if (PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
        PGresult* r = PQexec(conn_, "ROLLBACK");
        PQclear(r);
        inTransaction_ = false;
    }

private:
    // Values as text (libpq's text form); their types come from where the
    // statement uses them, as with SQLite's.
    class Params {
    public:
        explicit Params(const std::vector<Value>& values) {
            texts_.reserve(values.size());
            pointers_.reserve(values.size());
            for (const Value& v : values) {
                if (std::holds_alternative<std::nullptr_t>(v))
                    texts_.emplace_back();
                else
                    texts_.push_back(AsText(v));
            }
            for (size_t i = 0; i < values.size(); ++i)
                pointers_.push_back(std::holds_alternative<std::nullptr_t>(values[i]) ? nullptr
                                                                                      : texts_[i].c_str());
        }
        int count() const { return static_cast<int>(pointers_.size()); }
        const char* const* values() const { return pointers_.empty() ? nullptr : pointers_.data(); }

    private:
        std::vector<std::string> texts_;
        std::vector<const char*> pointers_;
    };

    void Simple(const char* sql) {
        ResultPtr r(PQexec(conn_, sql), &PQclear);
        Check(r.get());
    }

    // A failure that ended the connection says so: nothing more will work
    // until the program connects again.
    DbError Lost(DbError e) const {
        if (PQstatus(conn_) != CONNECTION_BAD) return e;
        return DbError(std::string("the connection to the database server was lost: ") + e.what());
    }

    DbError Failure(const PGresult* r) const {
        std::string text = Trimmed(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
        if (text.empty()) text = Trimmed(PQerrorMessage(conn_));
        if (text.empty()) text = "the database server gave no answer";
        const bool busy = r && BusyState(PQresultErrorField(r, PG_DIAG_SQLSTATE));
        return Lost(DbError(text, busy));
    }

    void Check(const PGresult* r) const {
        const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw Failure(r);
    }

    static std::vector<Row> Rows(const PGresult* r) {
        std::vector<Row> rows;
        const int n = PQntuples(r), columns = PQnfields(r);
        rows.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            Row row;
            row.reserve(static_cast<size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(r, i, c)) {
                    row.emplace_back(nullptr);
                    continue;
                }
                const char* text = PQgetvalue(r, i, c);
                const Oid type = PQftype(r, c);
                if (type == kInt8 || type == kInt2 || type == kInt4 || type == kOid) {
                    row.emplace_back(static_cast<int64_t>(std::strtoll(text, nullptr, 10)));
                } else if (type == kBool) {
                    row.emplace_back(int64_t{text[0] == 't' ? 1 : 0});
                } else if (type == kNumeric && std::strpbrk(text, ".eEN") == nullptr) {
                    // sum() of whole numbers comes back as numeric.
                    row.emplace_back(static_cast<int64_t>(std::strtoll(text, nullptr, 10)));
                } else {
                    row.emplace_back(std::string(text, static_cast<size_t>(PQgetlength(r, i, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    PGconn* conn_;
    std::string describe_;
    bool inTransaction_ = false;
};

// The name the server shows for this program's sessions: the PC it runs on,
// which a terminal held by another PC is reported with.
std::string ApplicationName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "unknown");
    // The server keeps 63 bytes of it.
    return std::string("varnel ") + std::string(host).substr(0, 50);
}

}  // namespace

std::string NumberedParameters(const std::string& sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            // Quoted text or a quoted name, a doubled quote inside it.
            const size_t close = sql.find(c, i + 1);
            const size_t end = close == std::string::npos ? sql.size() : close + 1;
            out.append(sql, i, end - i);
            i = end - 1;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const size_t eol = sql.find('\n', i);
            const size_t end = eol == std::string::npos ? sql.size() : eol;
            out.append(sql, i, end - i);
            i = end - 1;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t close = sql.find("*/", i + 2);
            const size_t end = close == std::string::npos ? sql.size() : close + 2;
            out.append(sql, i, end - i);
            i = end - 1;
        } else if (c == '?') {
            out += '$' + std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

std::unique_ptr<Database> OpenPostgres(const std::string& url, int busyMs) {
    // The text's own settings win over these defaults: dbname (expanded
    // from the text) comes last.
    const std::string appName = ApplicationName();
    const char* keys[] = {"connect_timeout", "application_name", "keepalives_idle", "keepalives_interval",
                          "keepalives_count", "dbname", nullptr};
    const char* values[] = {"10", appName.c_str(), "30", "10", "3", url.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    if (!conn) throw DbError("cannot reach the database server: out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string why = Trimmed(PQerrorMessage(conn));
        PQfinish(conn);
        throw DbError("cannot reach the database server: " + why);
    }
    // The server's notices are not for the person at the PC.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    auto db = std::make_unique<PostgresDatabase>(conn);
    // A lock held by another PC is waited for as long as SQLite's busy wait,
    // then the statement fails as busy. The server itself ends a session
    // whose PC vanished (power cut, cable) after about a minute, so that
    // whatever it held is free again.
    db->Exec("SET lock_timeout = " + std::to_string(busyMs > 0 ? busyMs : 1));
    db->Exec("SET tcp_keepalives_idle = 30");
    db->Exec("SET tcp_keepalives_interval = 10");
    db->Exec("SET tcp_keepalives_count = 3");
    return db;
}

std::string DatabaseUrl() {
    if (const char* env = std::getenv("VARNEL_DATABASE_URL"); env && *env) return env;
    const std::string url = ConfigSectionSetting("Database", "Url");
    if (url.find_first_not_of(" \t") == std::string::npos) return {};
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (!options) {
        const std::string why = error ? Trimmed(error) : "out of memory";
        PQfreemem(error);
        throw DbError("config.ini [Database] Url is no connection text libpq takes: " + why);
    }
    bool password = false;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) password = true;
    PQconninfoFree(options);
    if (password)
        throw DbError(
            "config.ini [Database] Url holds a password; remove it and give it in the database user's "
            "~/.pgpass file (or PGPASSFILE / PGPASSWORD) instead");
    return url;
}

std::unique_ptr<Database> OpenConfigured(const std::string& sqlitePath, int busyMs) {
    const std::string url = DatabaseUrl();
    if (url.empty()) return OpenSqlite(sqlitePath, busyMs);
    return OpenPostgres(url, busyMs);
}

}  // namespace varnel::db

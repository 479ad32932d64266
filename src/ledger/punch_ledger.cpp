#include "ledger/punch_ledger.h"

#include <sys/stat.h>

#include <chrono>
#include <random>

#include "app/app_folder.h"
#include "db/schema.h"

namespace varnel {

namespace {

using db::AsInt;
using db::AsText;
using db::Value;

constexpr const char* kInsertPunch =
    "INSERT INTO Punches (TerminalKey, PunchTime, Enrollment, State, Verify, WorkCode, Terminal, Batch) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING";

std::vector<Value> KeyValues(const Punch& p) {
    return {p.terminalKey, p.time, p.enrollment, static_cast<int64_t>(p.state), static_cast<int64_t>(p.verify),
            p.workCode};
}

Punch FromRow(const db::Row& r) {
    Punch p;
    p.terminalKey = AsText(r[0]);
    p.time = AsInt(r[1]);
    p.enrollment = AsText(r[2]);
    p.state = static_cast<int32_t>(AsInt(r[3]));
    p.verify = static_cast<int32_t>(AsInt(r[4]));
    p.workCode = AsText(r[5]);
    p.terminal = AsText(r[6]);
    return p;
}

}  // namespace

PunchLedger::PunchLedger(std::unique_ptr<db::Database> db) : db_(std::move(db)) { MakeSchema(); }

std::unique_ptr<PunchLedger> PunchLedger::OpenExisting(int busyMs) {
    if (db::DatabaseUrl().empty()) {
        const std::string path = AppFolder() + kFileName;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return nullptr;
    }
    bool created = false;
    return OpenDefault(created, busyMs);
}

std::unique_ptr<PunchLedger> PunchLedger::OpenDefault(bool& created, int busyMs) {
    std::unique_ptr<PunchLedger> ledger;
    // With a shared server the organisation has one ledger, there, beside
    // the terminal table: a punch taken by any PC is known to every other.
    if (const std::string url = db::DatabaseUrl(); !url.empty()) {
        auto db = db::OpenPostgres(url, busyMs);
        created = !db::HasTable(*db, "Punches");
        ledger = std::make_unique<PunchLedger>(std::move(db));
    } else {
        const std::string path = AppFolder() + kFileName;
        struct stat st {};
        created = ::stat(path.c_str(), &st) != 0;
        ledger = std::make_unique<PunchLedger>(db::OpenSqlite(path, busyMs));
    }
    // A ledger held by another process beyond the wait is found now, before
    // anything is written, rather than half-way through a run.
    db::Transaction probe(ledger->Db());
    return ledger;
}

void PunchLedger::MakeSchema() {
    // SQLite keeps a table without row ids in its primary key's order: the
    // key is the table, with no second copy of it.
    const std::string tail = db_->engine() == db::Engine::kSqlite ? " WITHOUT ROWID" : "";
    db::Transaction t(*db_);
    db::LockSchemaForTransaction(*db_);
    db_->Exec(
        "CREATE TABLE IF NOT EXISTS Punches ("
        "TerminalKey TEXT NOT NULL, PunchTime BIGINT NOT NULL, Enrollment TEXT NOT NULL, "
        "State INTEGER NOT NULL, Verify INTEGER NOT NULL, WorkCode TEXT NOT NULL, "
        "Terminal TEXT NOT NULL, Batch BIGINT NOT NULL, "
        "PRIMARY KEY (TerminalKey, PunchTime, Enrollment, State, Verify, WorkCode))" +
        tail);
    db_->Exec(
        "CREATE TABLE IF NOT EXISTS PunchBatches (Batch BIGINT NOT NULL PRIMARY KEY, Owner TEXT NOT NULL, "
        "Taken BIGINT NOT NULL)");
    db_->Exec(
        "CREATE TABLE IF NOT EXISTS PunchTerminals (TerminalKey TEXT NOT NULL PRIMARY KEY, Machine TEXT NOT NULL, "
        "Name TEXT NOT NULL, Seen BIGINT NOT NULL)");
    db_->Exec("CREATE TABLE IF NOT EXISTS LedgerInfo (Name TEXT NOT NULL PRIMARY KEY, Value BIGINT NOT NULL)");
    // A new ledger has nothing to prune for a day.
    if (db_->Query("SELECT Value FROM LedgerInfo WHERE Name = 'pruned'").empty())
        db_->Exec("INSERT INTO LedgerInfo (Name, Value) VALUES ('pruned', ?)",
                  {static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count())});
    t.Commit();
}

std::unordered_set<std::string> PunchLedger::Known(const std::vector<std::string>& keys, int64_t from, int64_t to) {
    std::unordered_set<std::string> known;
    for (const Punch& p : KnownPunches(keys, from, to)) known.insert(p.Identity());
    return known;
}

std::vector<Punch> PunchLedger::KnownPunches(const std::vector<std::string>& keys, int64_t from, int64_t to) {
    std::vector<Punch> known;
    for (const auto& key : keys) {
        const auto rows = db_->Query(
            "SELECT TerminalKey, PunchTime, Enrollment, State, Verify, WorkCode, Terminal FROM Punches "
            "WHERE TerminalKey = ? AND PunchTime >= ? AND PunchTime <= ?",
            {key, from, to});
        known.reserve(known.size() + rows.size());
        for (const auto& r : rows) known.push_back(FromRow(r));
    }
    return known;
}

void PunchLedger::Record(int64_t batch, const std::string& owner, const std::vector<const Punch*>& punches,
                         const TerminalNote* note) {
    std::vector<std::vector<Value>> rows;
    rows.reserve(punches.size());
    for (const Punch* p : punches) {
        auto v = KeyValues(*p);
        v.emplace_back(p->terminal);
        v.emplace_back(batch);
        rows.push_back(std::move(v));
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    db::Transaction t(*db_);
    if (!rows.empty()) db_->ExecMany(kInsertPunch, rows);
    db_->Exec("INSERT INTO PunchBatches (Batch, Owner, Taken) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
              {batch, owner, now});
    if (note) WriteNote(*note, now);
    t.Commit();
}

bool PunchLedger::BatchCommitted(int64_t batch) {
    return !db_->Query("SELECT Batch FROM PunchBatches WHERE Batch = ?", {batch}).empty();
}

void PunchLedger::Forget(int64_t batch, const std::vector<const Punch*>& punches) {
    std::vector<std::vector<Value>> rows;
    rows.reserve(punches.size());
    for (const Punch* p : punches) {
        auto v = KeyValues(*p);
        v.emplace_back(batch);
        rows.push_back(std::move(v));
    }
    db::Transaction t(*db_);
    if (!rows.empty())
        db_->ExecMany(
            "DELETE FROM Punches WHERE TerminalKey = ? AND PunchTime = ? AND Enrollment = ? AND State = ? "
            "AND Verify = ? AND WorkCode = ? AND Batch = ?",
            rows);
    db_->Exec("DELETE FROM PunchBatches WHERE Batch = ?", {batch});
    t.Commit();
}

void PunchLedger::NoteTerminal(const std::string& key, const std::string& machine, const std::string& name,
                               int64_t now) {
    // Mostly the same as last time: a read, and no commit (no sync).
    const auto have = db_->Query("SELECT Machine, Name FROM PunchTerminals WHERE TerminalKey = ?", {key});
    if (!have.empty() && AsText(have[0][0]) == machine && AsText(have[0][1]) == name) return;
    db::Transaction t(*db_);
    WriteNote({key, machine, name}, now);
    t.Commit();
}

void PunchLedger::WriteNote(const TerminalNote& note, int64_t now) {
    const auto have = db_->Query("SELECT Machine, Name FROM PunchTerminals WHERE TerminalKey = ?", {note.key});
    if (!have.empty() && AsText(have[0][0]) == note.machine && AsText(have[0][1]) == note.name) return;
    db_->Exec("DELETE FROM PunchTerminals WHERE TerminalKey = ?", {note.key});
    db_->Exec("INSERT INTO PunchTerminals (TerminalKey, Machine, Name, Seen) VALUES (?, ?, ?, ?)",
              {note.key, note.machine, note.name, now});
}

std::vector<std::string> PunchLedger::KeysOfMachine(const std::string& machine) {
    std::vector<std::string> keys;
    for (const auto& r : db_->Query("SELECT TerminalKey FROM PunchTerminals WHERE Machine = ?", {machine}))
        keys.push_back(AsText(r[0]));
    return keys;
}

std::vector<std::string> PunchLedger::KeysOfName(const std::string& name) {
    std::vector<std::string> keys;
    for (const auto& r : db_->Query("SELECT TerminalKey FROM PunchTerminals WHERE Name = ?", {name}))
        keys.push_back(AsText(r[0]));
    return keys;
}

int64_t PunchLedger::Prune(int64_t cutoff, int64_t now, int64_t everySeconds) {
    // The delete walks the whole table (its key starts with the terminal),
    // so it runs once a day, not at the end of every run.
    const auto last = db_->Query("SELECT Value FROM LedgerInfo WHERE Name = 'pruned'");
    if (!last.empty() && now - AsInt(last[0][0]) < everySeconds && now >= AsInt(last[0][0])) return -1;
    // Batch numbers start with the time they were taken (NewBatchNumber).
    const int64_t before = BatchNumberAt(cutoff);
    db::Transaction t(*db_);
    const auto count = db_->Query("SELECT COUNT(*) FROM Punches WHERE Batch < ?", {before});
    db_->Exec("DELETE FROM Punches WHERE Batch < ?", {before});
    db_->Exec("DELETE FROM PunchBatches WHERE Batch < ?", {before});
    db_->Exec("DELETE FROM LedgerInfo WHERE Name = 'pruned'");
    db_->Exec("INSERT INTO LedgerInfo (Name, Value) VALUES ('pruned', ?)", {now});
    t.Commit();
    return count.empty() ? 0 : AsInt(count[0][0]);
}

std::vector<Punch> PunchLedger::List(std::optional<int64_t> from, std::optional<int64_t> to,
                                     const std::vector<std::string>& keys) {
    std::string sql =
        "SELECT TerminalKey, PunchTime, Enrollment, State, Verify, WorkCode, Terminal FROM Punches "
        "WHERE PunchTime >= ? AND PunchTime <= ?";
    std::vector<Value> params{from.value_or(INT64_MIN), to.value_or(INT64_MAX)};
    if (!keys.empty()) {
        sql += " AND TerminalKey IN (";
        for (size_t i = 0; i < keys.size(); ++i) {
            sql += i ? ", ?" : "?";
            params.emplace_back(keys[i]);
        }
        sql += ")";
    }
    sql += " ORDER BY PunchTime, TerminalKey, Enrollment";
    std::vector<Punch> out;
    for (const auto& r : db_->Query(sql, params)) out.push_back(FromRow(r));
    return out;
}

int64_t PunchLedger::Count() {
    const auto r = db_->Query("SELECT COUNT(*) FROM Punches");
    return r.empty() ? 0 : AsInt(r[0][0]);
}

int64_t BatchNumberAt(int64_t unixSeconds) {
    if (unixSeconds <= 0) return 0;
    return static_cast<int64_t>(static_cast<uint64_t>(unixSeconds) * 1000u << 16);
}

int64_t NewBatchNumber() {
    static std::mt19937_64 random{std::random_device{}()};
    static int64_t last = 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Milliseconds in the high part (room until the year 10,000), 16 random
    // bits below; rising within a process even when the clock does not.
    int64_t n = static_cast<int64_t>(static_cast<uint64_t>(ms) << 16 | (random() & 0xFFFF));
    if (n <= last) n = last + 1;
    last = n;
    return n;
}

}  // namespace varnel

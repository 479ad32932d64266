#include "db/schema.h"

namespace varnel::db {

namespace {

// The key of the transaction lock PostgreSQL serialises schema work with
// ("VRNS"); the lock ends with the transaction.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(1448234579, 0)";

}  // namespace

void LockSchemaForTransaction(Database& db) {
    if (db.engine() == Engine::kPostgres) db.Exec(kSchemaLock);
}

bool HasTable(Database& db, const std::string& table) {
    if (db.engine() == Engine::kSqlite)
        return AsInt(db.Query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND lower(name) = lower(?)",
                              {table})[0][0]) > 0;
    return AsInt(db.Query("SELECT count(*) FROM information_schema.tables"
                          " WHERE table_schema = current_schema() AND table_name = lower(?)",
                          {table})[0][0]) > 0;
}

bool HasColumn(Database& db, const std::string& table, const std::string& column) {
    if (db.engine() == Engine::kSqlite)
        return AsInt(db.Query("SELECT count(*) FROM pragma_table_info(?) WHERE lower(name) = lower(?)",
                              {table, column})[0][0]) > 0;
    return AsInt(db.Query("SELECT count(*) FROM information_schema.columns"
                          " WHERE table_schema = current_schema() AND table_name = lower(?)"
                          " AND column_name = lower(?)",
                          {table, column})[0][0]) > 0;
}

int64_t SchemaVersion(Database& db, const std::string& part) {
    if (!HasTable(db, "SchemaVersions")) return 0;
    const auto rows = db.Query("SELECT Version FROM SchemaVersions WHERE Part = ?", {part});
    return rows.empty() ? 0 : AsInt(rows[0][0]);
}

void UpgradeSchema(Database& db, const std::string& part, const std::vector<SchemaStep>& steps) {
    const auto wanted = static_cast<int64_t>(steps.size());
    // A look first: that only reads, and reading never waits for a writer.
    if (SchemaVersion(db, part) >= wanted) return;
    Transaction tx(db);
    LockSchemaForTransaction(db);
    db.Exec("CREATE TABLE IF NOT EXISTS SchemaVersions (Part TEXT PRIMARY KEY, Version INTEGER NOT NULL)");
    // Again under the lock: another program may have done it meanwhile.
    const int64_t now = SchemaVersion(db, part);
    if (now >= wanted) return;
    for (int64_t v = now; v < wanted; ++v) steps[static_cast<size_t>(v)](db);
    db.Exec("INSERT INTO SchemaVersions (Part, Version) VALUES (?, ?)"
            " ON CONFLICT (Part) DO UPDATE SET Version = excluded.Version",
            {part, wanted});
    tx.Commit();
}

}  // namespace varnel::db

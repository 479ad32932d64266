#include "terminals/terminal_comm_key.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include "app/errors.h"

namespace varnel {

namespace {

void Exec(sqlite3* db, const char* sql, const char* what) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw ProcessingError(ProcessingError::kFileError, std::string(what) + ": " + why);
    }
}

bool HasColumn(sqlite3* db, const std::string& column) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA table_info(TRmachines)", -1, &st, nullptr) != SQLITE_OK)
        throw ProcessingError(ProcessingError::kFileError, std::string("terminal table: ") + sqlite3_errmsg(db));
    bool found = false;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(st, 1);
        if (name && reinterpret_cast<const char*>(name) == column) found = true;
    }
    sqlite3_finalize(st);
    return found;
}

}  // namespace

void UpgradeTerminalSchema(sqlite3* db) {
    // Columns added since the table's first form, in the order they came.
    static const struct {
        const char* column;
        const char* sql;
        const char* what;
    } kAdded[] = {
        {"mCommKey", "ALTER TABLE TRmachines ADD COLUMN mCommKey TEXT", "cannot add the communication key column"},
        {"mSN", "ALTER TABLE TRmachines ADD COLUMN mSN TEXT", "cannot add the serial number column"},
    };
    for (const auto& a : kAdded) {
        if (HasColumn(db, a.column)) continue;
        try {
            Exec(db, a.sql, a.what);
        } catch (const ProcessingError&) {
            // Another program starting at the same moment may have added it.
            if (!HasColumn(db, a.column)) throw;
        }
    }
}

void CreatePrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

std::map<int64_t, std::string> ReadCommKeys(sqlite3* db) {
    std::map<int64_t, std::string> keys;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT ID, mCommKey FROM TRmachines WHERE mCommKey IS NOT NULL AND mCommKey <> ''",
                           -1, &st, nullptr) != SQLITE_OK)
        throw ProcessingError(ProcessingError::kFileError, std::string("communication keys: ") + sqlite3_errmsg(db));
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 1);
        if (t) keys[sqlite3_column_int64(st, 0)] = reinterpret_cast<const char*>(t);
    }
    sqlite3_finalize(st);
    return keys;
}

void WriteCommKey(sqlite3* db, int64_t id, const std::string& key) {
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, "UPDATE TRmachines SET mCommKey = ? WHERE ID = ?", -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        if (key.empty()) {
            sqlite3_bind_null(st, 1);
        } else {
            sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(st, 2, id);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    const std::string why = ok ? std::string() : sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (!ok) throw ProcessingError(ProcessingError::kFileError, "cannot store the communication key: " + why);
}

std::optional<std::string> NormalizeCommKey(const std::string& text) {
    if (text.empty()) return std::string();
    // Leading zeros and "0" itself mean the same number; 0 is no key.
    const size_t first = text.find_first_not_of('0');
    if (first == std::string::npos) return std::string();
    if (text.size() - first > 6) return std::nullopt;
    uint32_t v = 0;
    for (char c : text.substr(first)) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return std::to_string(v);
}

uint32_t CommKeyValue(const std::string& text) {
    if (text.empty() || text.size() > 10) return 0;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(v);
}

}  // namespace varnel

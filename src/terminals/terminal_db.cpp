#include "terminals/terminal_db.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "app/app_folder.h"
#include "app/config.h"
#include "app/errors.h"
#include "app/operator.h"
#include "db/schema.h"
#include "terminals/terminal_comm_key.h"

namespace varnel {

namespace {

std::unique_ptr<db::Database> g_db;

// Step by step, each taking the tables one version up; the first steps are
// written so that a database made before versions were kept (tables there,
// a column missing or not) comes out the same. Columns keep the texts the
// management window writes as they are; ID is the whole-number key the list
// is ordered by.
const std::vector<db::SchemaStep>& TerminalSchemaSteps() {
    static const std::vector<db::SchemaStep> steps = {
        [](db::Database& d) {
            d.Exec("CREATE TABLE IF NOT EXISTS TRmachines ("
                   " ID INTEGER PRIMARY KEY,"
                   " mName TEXT, mID TEXT, mConnectionType TEXT, mIP TEXT, mCom TEXT,"
                   " mComBPS TEXT, mActive TEXT, isSuprema TEXT, mRecords TEXT)");
            d.Exec("CREATE TABLE IF NOT EXISTS tblEmp ("
                   " ID INTEGER PRIMARY KEY,"
                   " name TEXT, password TEXT, privilege TEXT, cardnumber TEXT, enabled TEXT)");
        },
        [](db::Database& d) {
            if (!db::HasColumn(d, "TRmachines", "mCommKey")) d.Exec("ALTER TABLE TRmachines ADD COLUMN mCommKey TEXT");
        },
        [](db::Database& d) {
            if (!db::HasColumn(d, "TRmachines", "mSite"))
                d.Exec("ALTER TABLE TRmachines ADD COLUMN mSite TEXT NOT NULL DEFAULT ''");
        },
        // A push terminal's serial number.
        [](db::Database& d) {
            if (!db::HasColumn(d, "TRmachines", "mSN")) d.Exec("ALTER TABLE TRmachines ADD COLUMN mSN TEXT");
        },
    };
    return steps;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

}  // namespace

void CreateTerminalSchema(db::Database& db) {
    try {
        db::UpgradeSchema(db, "terminals", TerminalSchemaSteps());
    } catch (const db::DbError& e) {
        throw db::DbError(std::string("cannot create the terminal tables: ") + e.what(), e.busy());
    }
}

std::unique_ptr<db::Database> OpenTerminalDatabase(const std::string& sqlitePath) {
    // It holds the terminals' communication keys: a new file is its owner's
    // only (OpenSqlite).
    auto db = db::OpenConfigured(sqlitePath.empty() ? AppFolder() + kTerminalDbName : sqlitePath, kDbBusyTimeoutMs);
    CreateTerminalSchema(*db);
    return db;
}

std::string DbErrorText(sqlite3* db) {
    if (!db) return "out of memory";
    std::string text = sqlite3_errmsg(db);
    if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_BUSY)
        text += " (another program kept it busy for more than " + std::to_string(kDbBusyTimeoutMs / 1000) +
                " seconds)";
    return text;
}

namespace {

// Waits for a lock in short steps up to kDbBusyTimeoutMs. Another process
// committing again and again frees the lock only for moments between its
// transactions; SQLite's own timeout sleeps up to 100 ms between tries and
// so rarely meets such a moment, a 1 ms step nearly always does.
int WaitForLock(void*, int tries) {
    // One wait at a time per thread: SQLite calls this from the thread that
    // runs the statement, with `tries` starting at 0 for every new wait.
    thread_local std::chrono::steady_clock::time_point started;
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) started = now;
    if (now - started >= std::chrono::milliseconds(kDbBusyTimeoutMs)) return 0;
    ::usleep(1000);
    return 1;
}

}  // namespace

sqlite3* OpenDatabaseFile(const std::string& path, std::string& why) {
    // The tables first, through the seam (private file, write-ahead log).
    try {
        CreateTerminalSchema(*db::OpenSqlite(path, kDbBusyTimeoutMs));
    } catch (const db::DbError& e) {
        why = e.what();
        return nullptr;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        why = DbErrorText(db);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_handler(db, WaitForLock, nullptr);
    return db;
}

DbWriteTransaction::DbWriteTransaction(sqlite3* db) : db_(db) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw ProcessingError(ProcessingError::kFileError, "cannot write the database: " + DbErrorText(db_));
    open_ = true;
}

DbWriteTransaction::~DbWriteTransaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void DbWriteTransaction::Commit() {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw ProcessingError(ProcessingError::kFileError, "cannot write the database: " + DbErrorText(db_));
    open_ = false;
}

std::string TerminalDatabaseName() {
    try {
        return db::DatabaseUrl().empty() ? AppFolder() + kTerminalDbName : "the database server";
    } catch (const db::DbError&) {
        return "config.ini";
    }
}

void OpenTerminalDb() {
    CloseTerminalDb();
    try {
        g_db = OpenTerminalDatabase();
    } catch (const db::DbError& e) {
        // The platform's own error report, then the program ends.
        const std::string where = TerminalDatabaseName();
        TheOperator().Message({where + ": " + e.what(), kProgramTitle, MessageIcon::Critical});
        throw ProgramEnd("cannot open " + where + ": " + e.what());
    }
}

void CloseTerminalDb() { g_db.reset(); }

db::Database* TerminalDb() { return g_db.get(); }

std::vector<std::string> ConfiguredSites() {
    std::vector<std::string> sites;
    const std::string text = ConfigSectionSetting("Database", "Site");
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string one = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!one.empty()) sites.push_back(one);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return sites;
}

bool HandlesSite(const std::vector<std::string>& sites, const std::string& site) {
    if (sites.empty()) return true;
    for (const auto& s : sites)
        if (s == site) return true;
    return false;
}

void LoadTerminalList(TerminalList& list) {
    if (!g_db) throw ProcessingError(ProcessingError::kFileError, "the terminal database is not open");
    std::vector<db::Row> rows;
    std::map<std::string, std::string> keys;
    try {
        rows = g_db->Query(
            "SELECT mName"
            "     , mID"
            "     , mConnectionType"
            "     , mIP"
            "     , mCom"
            "     , mComBPS"
            "     , mActive"
            "     , isSuprema"
            "     , mRecords"
            "     , ID"
            "     , mSite"
            "     , mSN"
            "  FROM TRmachines "
            " ORDER BY ID");
        // The rows carry their terminal's key beside the cells.
        for (auto& [id, key] : ReadCommKeys(*g_db)) keys[std::to_string(id)] = key;
    } catch (const db::DbError& e) {
        throw ProcessingError(ProcessingError::kFileError, std::string("terminal list: ") + e.what());
    }
    const std::vector<std::string> sites = ConfiguredSites();
    list.Clear();
    for (const db::Row& r : rows) {
        TerminalRow row;
        for (int c = 0; c < kTerminalColumns; ++c) row.cells[static_cast<size_t>(c)] = db::AsText(r[static_cast<size_t>(c)]);
        row.site = db::AsText(r[kTerminalColumns]);
        if (!HandlesSite(sites, row.site)) continue;
        if (auto it = keys.find(row.Text(kColId)); it != keys.end()) row.commKey = it->second;
        // Only the fields of the row's connection type are shown.
        if (row.cells[kColConnection] == kConnNetwork) {
            row.cells[kColCom].clear();
            row.cells[kColBaud].clear();
        } else if (row.cells[kColConnection] == kConnPush) {
            // A push terminal has no address of ours to call: its serial
            // number names it where the address would be.
            row.cells[kColIp] = db::AsText(r[kTerminalColumns + 1]);
            row.cells[kColCom].clear();
            row.cells[kColBaud].clear();
        } else {
            row.cells[kColIp].clear();
        }
        list.AddRow(std::move(row));
    }
    if (!list.Empty()) list.SetCurrentRow(0);
}

}  // namespace varnel

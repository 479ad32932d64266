#include "terminals/terminal_db.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>

#include <map>

#include "app/app_folder.h"
#include "app/errors.h"
#include "app/operator.h"
#include "terminals/terminal_comm_key.h"

namespace varnel {

namespace {

sqlite3* g_db = nullptr;

// Columns keep the texts the management window writes as they are (TEXT
// affinity); ID is the whole-number key the list is ordered by.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS TRmachines ("
    " ID INTEGER PRIMARY KEY,"
    " mName TEXT, mID TEXT, mConnectionType TEXT, mIP TEXT, mCom TEXT,"
    " mComBPS TEXT, mActive TEXT, isSuprema TEXT, mRecords TEXT, mCommKey TEXT);"
    "CREATE TABLE IF NOT EXISTS tblEmp ("
    " ID INTEGER PRIMARY KEY,"
    " name TEXT, password TEXT, privilege TEXT, cardnumber TEXT, enabled TEXT);";

std::string ColumnText(sqlite3_stmt* st, int col) {
    const unsigned char* t = sqlite3_column_text(st, col);
    if (!t) return {};  // NULL shows as empty text
    return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, col)));
}

}  // namespace

std::string DbErrorText(sqlite3* db) {
    if (!db) return "out of memory";
    std::string text = sqlite3_errmsg(db);
    if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_BUSY)
        text += " (another program kept it busy for more than " + std::to_string(kDbBusyTimeoutMs / 1000) +
                " seconds)";
    return text;
}

namespace {

bool TablesExist(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db,
                           "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                           " AND name IN ('TRmachines', 'tblEmp')",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        found = sqlite3_column_int(st, 0) == 2;
    sqlite3_finalize(st);
    return found;
}

void CreateTables(sqlite3* db) {
    // A look first: that only reads, and reading never waits for a writer.
    if (TablesExist(db)) return;
    char* err = nullptr;
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &err) == SQLITE_OK) return;
    sqlite3_free(err);
    // Another program starting at the same moment may have created them
    // and gone straight on writing, so that our CREATE waited in vain.
    const std::string why = DbErrorText(db);
    if (TablesExist(db)) return;
    throw ProcessingError(ProcessingError::kFileError, "cannot create the terminal tables: " + why);
}

}  // namespace

void CreateTerminalSchema(sqlite3* db) {
    CreateTables(db);
    // Databases made before a column existed get it here.
    UpgradeTerminalSchema(db);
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

// Write-ahead logging lets the window and a listing go on reading while a
// scheduled run or a script commits. The mode is stored in the file, so this
// changes something only the first time. A file system that cannot share
// the log's index keeps the old mode; the database still works, only with
// readers waiting for writers.
void UseWriteAheadLog(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &st, nullptr) == SQLITE_OK) sqlite3_step(st);
    sqlite3_finalize(st);
}

}  // namespace

sqlite3* OpenDatabaseFile(const std::string& path, std::string& why) {
    // It holds the terminals' communication keys: readable by its owner only.
    CreatePrivateFile(path);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        why = DbErrorText(db);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_handler(db, WaitForLock, nullptr);
    UseWriteAheadLog(db);
    try {
        CreateTerminalSchema(db);
    } catch (const ProcessingError& e) {
        why = e.what();
        sqlite3_close(db);
        return nullptr;
    }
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

void OpenTerminalDb() {
    CloseTerminalDb();
    const std::string path = AppFolder() + kTerminalDbName;
    std::string why;
    sqlite3* db = OpenDatabaseFile(path, why);
    if (!db) {
        // The platform's own error report, then the program ends.
        TheOperator().Message({path + ": " + why, kProgramTitle, MessageIcon::Critical});
        throw ProgramEnd("cannot open " + path + ": " + why);
    }
    g_db = db;
}

void CloseTerminalDb() {
    if (g_db) {
        sqlite3_close(g_db);
        g_db = nullptr;
    }
}

sqlite3* TerminalDb() { return g_db; }

void LoadTerminalList(TerminalList& list) {
    if (!g_db) throw ProcessingError(ProcessingError::kFileError, "the terminal database is not open");
    const char* sql =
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
        "     , mSN"
        "  FROM TRmachines "
        " ORDER BY ID";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(g_db, sql, -1, &st, nullptr) != SQLITE_OK)
        throw ProcessingError(ProcessingError::kFileError, "terminal list: " + DbErrorText(g_db));
    // The rows carry their terminal's key beside the cells; the list's own
    // query stays as it is.
    std::map<std::string, std::string> keys;
    try {
        for (auto& [id, key] : ReadCommKeys(g_db)) keys[std::to_string(id)] = key;
    } catch (...) {
        sqlite3_finalize(st);
        throw;
    }
    list.Clear();
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        TerminalRow row;
        for (int c = 0; c < kTerminalColumns; ++c) row.cells[static_cast<size_t>(c)] = ColumnText(st, c);
        if (auto it = keys.find(row.Text(kColId)); it != keys.end()) row.commKey = it->second;
        // Only the fields of the row's connection type are shown.
        if (row.cells[kColConnection] == kConnNetwork) {
            row.cells[kColCom].clear();
            row.cells[kColBaud].clear();
        } else if (row.cells[kColConnection] == kConnPush) {
            // A push terminal has no address of ours to call: its serial
            // number names it where the address would be.
            row.cells[kColIp] = ColumnText(st, kTerminalColumns);
            row.cells[kColCom].clear();
            row.cells[kColBaud].clear();
        } else {
            row.cells[kColIp].clear();
        }
        list.AddRow(std::move(row));
    }
    std::string why = rc == SQLITE_DONE ? std::string() : DbErrorText(g_db);
    sqlite3_finalize(st);
    if (!why.empty()) throw ProcessingError(ProcessingError::kFileError, "terminal list: " + why);
    if (!list.Empty()) list.SetCurrentRow(0);
}

}  // namespace varnel

#include "terminals/terminal_db.h"

#include <sqlite3.h>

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

void CreateTerminalSchema(sqlite3* db) {
    char* err = nullptr;
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : "unknown error";
        sqlite3_free(err);
        throw ProcessingError(ProcessingError::kFileError, "cannot create the terminal tables: " + why);
    }
    UpgradeTerminalSchema(db);
}

void OpenTerminalDb() {
    CloseTerminalDb();
    const std::string path = AppFolder() + kTerminalDbName;
    // It holds the terminals' communication keys.
    CreatePrivateFile(path);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::string why;
    if (rc != SQLITE_OK) {
        why = db ? sqlite3_errmsg(db) : "out of memory";
    } else {
        sqlite3_busy_timeout(db, 5000);
        try {
            CreateTerminalSchema(db);
        } catch (const ProcessingError& e) {
            why = e.what();
        }
    }
    if (!why.empty()) {
        if (db) sqlite3_close(db);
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
        "  FROM TRmachines "
        " ORDER BY ID";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(g_db, sql, -1, &st, nullptr) != SQLITE_OK)
        throw ProcessingError(ProcessingError::kFileError, std::string("terminal list: ") + sqlite3_errmsg(g_db));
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
        } else {
            row.cells[kColIp].clear();
        }
        list.AddRow(std::move(row));
    }
    std::string why = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(g_db);
    sqlite3_finalize(st);
    if (!why.empty()) throw ProcessingError(ProcessingError::kFileError, "terminal list: " + why);
    if (!list.Empty()) list.SetCurrentRow(0);
}

}  // namespace varnel

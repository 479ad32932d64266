#include "support/terminal_rows.h"

#include <sqlite3.h>

#include <stdexcept>

#include "terminals/terminal_comm_key.h"
#include "terminals/terminal_db.h"

namespace varnel::test {

void AddTerminalRow(const std::string& appFolder, const TerminalSpec& t) {
    const std::string path = appFolder + kTerminalDbName;
    std::string why;
    sqlite3* db = OpenDatabaseFile(path, why);
    if (!db) throw std::runtime_error("cannot open " + path + ": " + why);
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "INSERT INTO TRmachines (ID, mName, mID, mConnectionType, mIP, mCom, mComBPS, mActive, isSuprema, mRecords)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    bool ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int(st, 1, t.id);
        const std::string* texts[] = {&t.name, &t.machine, &t.connection, &t.ip, &t.com,
                                      &t.baud, &t.active,  &t.family,     &t.records};
        for (int i = 0; i < 9; ++i) sqlite3_bind_text(st, i + 2, texts[i]->c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    why = ok ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (!ok) throw std::runtime_error("cannot add terminal row: " + why);
}

void SetTerminalCommKey(const std::string& appFolder, int id, const std::string& key) {
    sqlite3* db = nullptr;
    const std::string path = appFolder + kTerminalDbName;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    try {
        WriteCommKey(db, id, key);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

void AddNetworkTerminal(const std::string& appFolder, int id, const std::string& name, const std::string& address) {
    TerminalSpec t;
    t.id = id;
    t.name = name;
    t.machine = std::to_string(id);
    t.ip = address;
    AddTerminalRow(appFolder, t);
}

}  // namespace varnel::test

#include "support/employee_rows.h"

#include <sqlite3.h>

#include <stdexcept>

#include "terminals/terminal_db.h"

namespace varnel::test {

void AddEmployeeRow(const std::string& appFolder, const EmployeeSpec& e) {
    sqlite3* db = nullptr;
    const std::string path = appFolder + kTerminalDbName;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    CreateTerminalSchema(db);
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "INSERT INTO tblEmp (ID, name, password, privilege, cardnumber, enabled) VALUES (?, ?, ?, ?, ?, ?)";
    bool ok = sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int(st, 1, e.id);
        const std::string* texts[] = {&e.name, &e.password, &e.privilege, &e.card, &e.enabled};
        for (int i = 0; i < 5; ++i) sqlite3_bind_text(st, i + 2, texts[i]->c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    std::string why = ok ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (!ok) throw std::runtime_error("cannot add employee row: " + why);
}

}  // namespace varnel::test

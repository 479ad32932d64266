#include "support/terminal_rows.h"

#include <stdexcept>

#include "terminals/terminal_comm_key.h"
#include "terminals/terminal_db.h"

namespace varnel::test {

namespace {

// The application folder's database the way the program opens it: the
// server when VARNEL_DATABASE_URL names one, else its DB.sqlite.
std::unique_ptr<db::Database> Open(const std::string& appFolder) {
    return OpenTerminalDatabase(appFolder + kTerminalDbName);
}

}  // namespace

void AddTerminalRow(const std::string& appFolder, const TerminalSpec& t) {
    try {
        Open(appFolder)->Exec(
            "INSERT INTO TRmachines (ID, mName, mID, mConnectionType, mIP, mCom, mComBPS, mActive, isSuprema,"
            " mRecords) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {int64_t{t.id}, t.name, t.machine, t.connection, t.ip, t.com, t.baud, t.active, t.family, t.records});
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("cannot add terminal row: ") + e.what());
    }
}

void SetTerminalCommKey(const std::string& appFolder, int id, const std::string& key) {
    WriteCommKey(*Open(appFolder), id, key);
}

void AddNetworkTerminal(const std::string& appFolder, int id, const std::string& name, const std::string& address,
                        const std::string& site) {
    TerminalSpec t;
    t.id = id;
    t.name = name;
    t.machine = std::to_string(id);
    t.ip = address;
    AddTerminalRow(appFolder, t);
    if (!site.empty()) SetTerminalSite(appFolder, id, site);
}

void SetTerminalSite(const std::string& appFolder, int id, const std::string& site) {
    Open(appFolder)->Exec("UPDATE TRmachines SET mSite = ? WHERE ID = ?", {site, int64_t{id}});
}

}  // namespace varnel::test

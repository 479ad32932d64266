#include "jobs/tool_jobs.h"

#include "jobs/unattended.h"
#include "sdk/session.h"
#include "sdk/zk/zk_client.h"
#include "terminals/terminal_db.h"
#include "terminals/terminal_list.h"

namespace varnel {

namespace {

void LoadListClosed() {
    try {
        LoadTerminalsAtStartup();
    } catch (...) {
        CloseTerminalDb();
        throw;
    }
    CloseTerminalDb();
}

}  // namespace

DaylightSummary RunDaylightOnAllTerminals(const std::string& start, const std::string& end) {
    LoadListClosed();
    DevicesList().SetAllChecked(true);
    return DaylightSavingUpdate(DevicesList(), start, end);
}

void SelectTerminal(const TerminalRow& row) { SelectTerminalRow(row); }

bool ConnectCurrentZk(std::string& why) {
    if (Current().family != 0) {
        why = "'" + Current().name + "' is not a ZK terminal";
        return false;
    }
    if (!TRconnect()) {
        why = "cannot connect to '" + Current().name + "'";
        return false;
    }
    return true;
}

std::string CurrentDisplayType() { return Current().displayType; }

TechnicianResult RunTechnicianSetup(const std::string& ip, const std::function<void(const std::string&)>& info) {
    zk::ZkClient client;
    TechnicianResult r = TechnicianUpdate(client, ip, info);
    client.zkDisconnect();
    return r;
}

}  // namespace varnel

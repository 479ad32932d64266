// The employee and live-event operations the windows start.
#include "core_bridge_people.h"

#include "app/app_folder.h"
#include "db/database.h"
#include "people/live_events.h"
#include "people/user_transfer.h"
#include "terminals/terminal_db.h"
#include "terminals/terminal_list.h"
#include "sdk/session.h"
#include "terminals/terminal_comm_key.h"

namespace varnel::gui::bridge {

std::optional<std::vector<EmployeeRow>> EmployeeTable(std::string& error) {
    return varnel::ReadEmployeeTable(error);
}

std::optional<varnel::DownloadedEmployees> DownloadEmployees() {
    if (!varnel::TRconnect()) return std::nullopt;
    return varnel::DownloadEmployees();
}

std::string CheckEmployee(const std::string& number, const std::string& card) {
    return varnel::CheckEmployee(number, card);
}

int EmployeeNameMaxLength() { return varnel::EmployeeNameMaxLength(); }

bool SaveEmployee(const std::string& number, const std::string& name, const std::string& password,
                  const std::string& privilegeText, const std::string& card) {
    return varnel::SaveEmployee(number, name, password, privilegeText, card);
}

bool DeleteEmployee(const std::string& number) { return varnel::DeleteEmployee(number); }

namespace {

varnel::TransferTerminal CurrentEnd() {
    // The program's own session would be a second one on the terminal.
    varnel::DisconnectTerminal();
    return {varnel::Current().name, varnel::Current()};
}

}  // namespace

std::vector<std::string> CopyTargets() {
    std::vector<std::string> names;
    for (const auto& t : varnel::ZkTerminalsOf(varnel::DevicesList().Rows()))
        if (t.name != varnel::Current().name) names.push_back(t.name);
    return names;
}

std::string CopyUsersToTerminals(const std::vector<std::string>& names) {
    const varnel::TransferTerminal from = CurrentEnd();
    std::vector<varnel::TransferTerminal> to;
    for (auto& t : varnel::ZkTerminalsOf(varnel::DevicesList().Rows()))
        for (const auto& n : names)
            if (t.name == n && n != from.name) to.push_back(t);
    varnel::TerminalContent source;
    const auto reports = varnel::CopyUsers(from, to, {}, source);
    if (!source.ok) return from.name + ": " + source.why + "\n";
    std::string text;
    for (const auto& r : reports) text += varnel::ReportLines(r);
    return text;
}

std::string RestoreUsersFromDatabase() {
    const varnel::TransferTerminal t = CurrentEnd();
    try {
        auto db = varnel::OpenTerminalDatabase();
        return varnel::ReportLines(varnel::RestoreUsers(t, *db, {}));
    } catch (const varnel::db::DbError& e) {
        return std::string("the database: ") + e.what() + "\n";
    }
}

std::string PullUsersToDatabase() {
    const varnel::TransferTerminal t = CurrentEnd();
    try {
        auto db = varnel::OpenTerminalDatabase();
        const varnel::TerminalContent c = varnel::PullUsers(t, *db);
        if (!c.ok) return t.name + ": " + c.why + "\n";
        size_t fingers = 0;
        for (const auto& u : c.users) fingers += u.fingers.size();
        return t.name + ": " + std::to_string(c.users.size()) + " users, " + std::to_string(fingers) +
               " templates kept in the database\n";
    } catch (const varnel::db::DbError& e) {
        return std::string("the database: ") + e.what() + "\n";
    }
}

namespace {

class Handle : public LiveEventsHandle {
public:
    explicit Handle(std::function<void(const std::string&)> onLine) : live_(std::move(onLine)) {}
    void Start(const varnel::CurrentTerminal& c) {
        // The window's own control carries the terminal's key too.
        live_.Client().SetCommKey(varnel::CommKeyValue(c.commKey));
        live_.Start(c.ip, c.MachineNumber());
    }
    void Enroll(const std::string& number, const std::string& name, int fingers,
                const std::string& privilegeText) override {
        varnel::EnrollRequest r;
        r.number = number;
        r.name = name;
        r.fingers = fingers;
        r.privilege = varnel::PrivilegeValue(privilegeText);
        r.waitMs = varnel::EnrollWaitSeconds() * 1000;
        live_.PostEnroll(r);
    }

private:
    varnel::LiveEvents live_;
};

}  // namespace

std::unique_ptr<LiveEventsHandle> StartLiveEvents(std::function<void(const std::string&)> onLine) {
    varnel::DisconnectTerminal();
    auto h = std::make_unique<Handle>(std::move(onLine));
    h->Start(varnel::Current());
    return h;
}

}  // namespace varnel::gui::bridge

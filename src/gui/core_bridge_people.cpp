// The employee and live-event operations the windows start.
#include "core_bridge_people.h"

#include "people/live_events.h"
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

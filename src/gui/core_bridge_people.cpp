// The employee and live-event operations the windows start.
#include "core_bridge_people.h"

#include "people/live_events.h"
#include "sdk/session.h"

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

bool SaveEmployee(const std::string& number, const std::string& name, const std::string& password,
                  const std::string& privilegeText, const std::string& card) {
    return varnel::SaveEmployee(number, name, password, privilegeText, card);
}

bool DeleteEmployee(const std::string& number) { return varnel::DeleteEmployee(number); }

namespace {

class Handle : public LiveEventsHandle {
public:
    explicit Handle(std::function<void(const std::string&)> onLine) : live_(std::move(onLine)) {}
    void Start(const std::string& ip, int32_t machine) { live_.Start(ip, machine); }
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
    h->Start(varnel::Current().ip, varnel::Current().MachineNumber());
    return h;
}

}  // namespace varnel::gui::bridge

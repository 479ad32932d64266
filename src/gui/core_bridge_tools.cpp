// The tool windows' seam over the core.
#include "core_bridge_tools.h"

#include "clock/daylight_saving.h"
#include "clock/technician.h"
#include "maintenance/db_backup.h"
#include "maintenance/version_info.h"
#include "people/workcodes.h"
#include "sdk/session.h"
#include "sdk/zk/zk_client.h"
#include "terminals/terminal_list.h"

namespace varnel::gui::bridge {

namespace {
CalendarDate ToCore(const Day& d) { return {d.year, d.month, d.day}; }
Day FromCore(const CalendarDate& d) { return {d.year, d.month, d.day}; }

ProjectOutcome FromCore(const ProjectResult& r) {
    ProjectOutcome o;
    o.status = r.status;
    o.fields = r.fields == ProjectResult::Fields::Keep    ? ProjectOutcome::Fields::Keep
               : r.fields == ProjectResult::Fields::Reset ? ProjectOutcome::Fields::Reset
                                                          : ProjectOutcome::Fields::Hide;
    o.resetText = r.resetText;
    return o;
}
}  // namespace

std::pair<Day, Day> DaylightDefaults(int year) {
    const DaylightDates d = DefaultDaylightDates(year);
    return {FromCore(d.start), FromCore(d.end)};
}
const char* DaylightDefaultTime() { return kDaylightDefaultTime; }
std::string CheckDaylight(const Day& start, const std::string& startTime, const Day& end, const std::string& endTime) {
    return CheckDaylightInput(ToCore(start), startTime, ToCore(end), endTime);
}
std::string DaylightMoment(const Day& d, const std::string& time) { return varnel::DaylightMoment(ToCore(d), time); }
void DaylightUpdate(const std::string& start, const std::string& end) {
    DaylightSavingUpdate(DevicesList(), start, end);
}

bool TechnicianPasswordOk(const std::string& typed) { return TechnicianPasswordMatches(typed); }
const char* TechnicianDefaultIp() { return kTechnicianDefaultIp; }

struct TechnicianLink::Impl {
    zk::ZkClient client;
};
TechnicianLink::TechnicianLink() : impl_(std::make_unique<Impl>()) {}
TechnicianLink::~TechnicianLink() { impl_->client.zkDisconnect(); }
void TechnicianLink::Disconnect() { impl_->client.zkDisconnect(); }
bool TechnicianLink::Update(const std::string& ip, const std::function<void(const std::string&)>& info) {
    return TechnicianUpdate(impl_->client, ip, info).connected;
}

std::string CurrentDisplayType() { return Current().displayType; }
const char* ProjectsHint() { return kProjectsHint; }
const char* ProjectsNone() { return kProjectsNone; }
const char* ProjectsClearing() { return kProjectsClearing; }
std::vector<std::string> ListProjects() {
    std::vector<std::string> lines;
    for (const auto& e : varnel::ListProjects(Current().displayType)) lines.push_back(ProjectLine(e));
    return lines;
}
ProjectOutcome AddProject(const std::string& code, const std::string& value) {
    return FromCore(varnel::AddProject(Current().displayType, code, value));
}
ProjectOutcome DeleteProject(const std::string& code) {
    return FromCore(varnel::DeleteProject(Current().displayType, code));
}
ProjectOutcome ClearProjects() { return FromCore(varnel::ClearProjects(Current().displayType)); }

std::string BackupInto(const std::string& folder, bool& ok) {
    const BackupResult r = BackupDatabase(folder);
    ok = r.ok;
    return BackupMessage(r);
}
std::string ProgramVersion() { return varnel::ProgramVersion(); }
std::string SdkVersionLine() { return varnel::SdkVersionLine(); }
const char* AboutMaker() { return kAboutMaker; }
const char* AboutProduct() { return kAboutProduct; }

}  // namespace varnel::gui::bridge

#pragma once
// What the employee and live-event windows ask of the core.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "people/employees.h"

namespace varnel::gui::bridge {

using varnel::EmployeeRow;

// tblEmp in ID order; nullopt with `error` when it cannot be read.
std::optional<std::vector<EmployeeRow>> EmployeeTable(std::string& error);
// TRconnect on the current terminal, then its users. nullopt when the
// connection failed (its status line has been shown).
std::optional<varnel::DownloadedEmployees> DownloadEmployees();
std::string CheckEmployee(const std::string& number, const std::string& card);
bool SaveEmployee(const std::string& number, const std::string& name, const std::string& password,
                  const std::string& privilegeText, const std::string& card);
bool DeleteEmployee(const std::string& number);
// What the name fields take for the current terminal.
int EmployeeNameMaxLength();

// Employees with their fingerprint templates (people/user_transfer.h). The
// ZK terminals of the list other than the current one, by name:
std::vector<std::string> CopyTargets();
// The current terminal's users and templates to the terminals named; the
// report lines (per terminal and user: written, skipped or refused and why).
std::string CopyUsersToTerminals(const std::vector<std::string>& names);
// The database table's users and templates to the current terminal.
std::string RestoreUsersFromDatabase();
// The current terminal's users and templates into the database table.
std::string PullUsersToDatabase();

// The live-event connection of the events window: its own thread reads the
// terminal; every line is handed to `onLine` on that thread.
class LiveEventsHandle {
public:
    virtual ~LiveEventsHandle() = default;
    virtual void Enroll(const std::string& number, const std::string& name, int fingers,
                        const std::string& privilegeText) = 0;
};
// Disconnects the program's ZK control, then connects to the current
// terminal's IP address on a connection of its own.
std::unique_ptr<LiveEventsHandle> StartLiveEvents(std::function<void(const std::string&)> onLine);

}  // namespace varnel::gui::bridge

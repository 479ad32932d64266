#pragma once
// The terminal tools varnel-cli runs without a window: summer time on every
// active ZK terminal, the technician's set-up, the project codes of one
// terminal, the database backup.
#include <functional>
#include <string>

#include "clock/daylight_saving.h"
#include "clock/technician.h"
#include "maintenance/db_backup.h"
#include "maintenance/version_info.h"
#include "people/workcodes.h"
#include "terminals/terminal_list.h"

namespace varnel {

// Loads the terminal list, checks every row and sends both moments to each
// active ZK terminal, as the window does on the checked ones.
DaylightSummary RunDaylightOnAllTerminals(const std::string& start, const std::string& end);

// Makes `row` (a terminal named on the command line) the current terminal.
void SelectTerminal(const TerminalRow& row);

// Connects to the current terminal, which must be a ZK one; false with the
// reason. Its display type ("TFT" or "LCD") is then Current().displayType.
bool ConnectCurrentZk(std::string& why);
std::string CurrentDisplayType();

// The technician's set-up on a client of its own, as the window does it.
TechnicianResult RunTechnicianSetup(const std::string& ip, const std::function<void(const std::string&)>& info);

}  // namespace varnel

#pragma once
// The one-off commands of the management list's right-click menu, sent to
// the current terminal: new IP address, new machine number, MAC address,
// serial number, clearing its administrators, restarting it, and the
// projects window. The window and `varnel-cli command` run the same code;
// the menu form asks the operator for the new values.
#include <optional>
#include <string>
#include <vector>

namespace varnel {

struct TerminalMenuEntry {
    int id;
    const char* text;
};

// Command ids of the menu.
enum TerminalCommandId : int {
    kCmdSetIp = 1,
    kCmdSetNumber = 2,
    kCmdShortcutKeys = 3,
    kCmdShowMac = 4,
    kCmdShowSerial = 5,
    kCmdClearAdmins = 6,
    kCmdRestart = 7,
    kCmdDeleteUser = 8,
    kCmdProjects = 9,
};

// The nine entries, in menu order.
const std::vector<TerminalMenuEntry>& TerminalCommandMenu();

// What a command needs from whoever runs it.
class TerminalCommandHost {
public:
    virtual ~TerminalCommandHost() = default;
    // Stores a value the terminal accepted in the terminal's row of
    // TRmachines; false (having said why) when it could not be stored.
    virtual bool StoreIp(const std::string& ipText) = 0;
    virtual bool StoreMachineNumber(const std::string& number) = 0;
    // The projects window, once the session is open.
    virtual void OpenProjects() {}
};

enum class CommandResult {
    Done,
    Cancelled,     // the operator gave no value, or one the command does not take
    BadInput,      // a value refused before connecting (said why)
    NotConnected,  // TRconnect failed (its line said so)
    Refused,       // the terminal refused or did not answer (said why)
    NotStored,     // the terminal took the value; the table could not (said why)
    NotZk,         // a Suprema terminal (said so)
};

// The menu's command `id` (0 and unknown ids do nothing and give Cancelled).
CommandResult RunTerminalCommand(int id, TerminalCommandHost& host);

// The commands with their value given (varnel-cli, and the menu once asked).
CommandResult SetTerminalIp(const std::string& ip, TerminalCommandHost& host);
CommandResult SetTerminalNumber(const std::string& number, TerminalCommandHost& host);
CommandResult ShowTerminalMac();
CommandResult ShowTerminalSerial();
CommandResult ClearTerminalAdmins();
CommandResult RestartTerminal();

// A new machine number as the input box takes it: a whole number 1-254
// (blanks around it and leading zeros allowed), in plain decimal.
std::optional<std::string> ReadNewMachineNumber(const std::string& text);

// The IP text to store after the terminal took `newIp`: a port the old text
// carried stays, since the terminal's port did not change.
std::string NewAddressText(const std::string& oldText, const std::string& newIp);

// A dotted IPv4 address a.b.c.d, each part 0-255 in at most three digits.
bool IsDottedIpv4(const std::string& text);

}  // namespace varnel

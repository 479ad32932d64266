#include "devices/terminal_commands.h"

#include "app/activity_log.h"
#include "app/operator.h"
#include "sdk/session.h"
#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_error_text.h"
#include "terminals/terminal_table.h"

namespace varnel {

namespace {

constexpr const char* kPleaseWait = "אנא המתן בסבלנות עד סיום הפעולה...";

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// Commands speak ZK only; a terminal they cannot address is said so before
// anything is asked or sent.
CommandResult CheckTerminal() {
    const CurrentTerminal& c = Current();
    if (c.family != 0) {
        ShowStatus("פקודות השעון מיועדות לשעוני ZK בלבד: השעון " + Quoted(c.name) + " הוא שעון Suprema");
        return CommandResult::NotZk;
    }
    if (!MachineNumberOf(c.machine)) {
        ShowStatus("מספר השעון " + Quoted(c.machine) + " של השעון " + Quoted(c.name) +
                   " אינו מספר בין 1 ל-254; תקן אותו לפני שליחת פקודה");
        return CommandResult::BadInput;
    }
    return CommandResult::Done;
}

std::string Reason() { return zk::LastZkErrorText(); }

}  // namespace

const std::vector<TerminalMenuEntry>& TerminalCommandMenu() {
    static const std::vector<TerminalMenuEntry> menu = {
        {kCmdSetIp, "עדכון כתובת IP"},
        {kCmdSetNumber, "עדכן מספר שעון"},
        {kCmdShortcutKeys, "עדכון קיצורי מקשים"},
        {kCmdShowMac, "MAC הצג כתובת "},
        {kCmdShowSerial, "הצג מספר סריאלי"},
        {kCmdClearAdmins, "נקה הרשאות ניהול"},
        {kCmdRestart, "אתחל שעון"},
        {kCmdDeleteUser, "מחק משתמש מהשעון"},
        {kCmdProjects, "ניהול פרויקטים"},
    };
    return menu;
}

bool IsDottedIpv4(const std::string& text) {
    int parts = 0;
    size_t i = 0;
    for (;;) {
        size_t j = i;
        int value = 0;
        while (j < text.size() && j - i < 4 && text[j] >= '0' && text[j] <= '9') value = value * 10 + (text[j++] - '0');
        if (j == i || j - i > 3 || value > 255) return false;
        ++parts;
        if (j == text.size()) return parts == 4;
        if (text[j] != '.' || parts == 4) return false;
        i = j + 1;
    }
}

std::optional<std::string> ReadNewMachineNumber(const std::string& text) {
    auto v = ReadWholeNumber(text);
    if (!v || *v < kMinMachineNumber || *v > kMaxMachineNumber) return std::nullopt;
    return std::to_string(*v);
}

std::string NewAddressText(const std::string& oldText, const std::string& newIp) {
    const auto colon = oldText.rfind(':');
    if (colon == std::string::npos || oldText.find(':') != colon) return newIp;
    return newIp + oldText.substr(colon);
}

CommandResult SetTerminalIp(const std::string& ip, TerminalCommandHost& host) {
    if (auto r = CheckTerminal(); r != CommandResult::Done) return r;
    if (!IsDottedIpv4(ip)) {
        // The terminal takes only a plain address; say so before connecting.
        ShowStatus("כתובת IP לא תקינה " + Quoted(ip) + ": יש להזין ארבעה מספרים בין 0 ל-255 מופרדים בנקודות");
        return CommandResult::BadInput;
    }
    if (!TRconnect()) return CommandResult::NotConnected;
    ShowStatus(kPleaseWait);
    if (!zk::ZKS().zkSetNetworkAddress(Current().MachineNumber(), ip)) {
        ShowStatus("שינוי כתובת רשת נכשל: " + Reason());
        return CommandResult::Refused;
    }
    ShowStatus("שינוי כתובת רשת בוצע בהצלחה");
    return host.StoreIp(NewAddressText(Current().ip, ip)) ? CommandResult::Done : CommandResult::NotStored;
}

CommandResult SetTerminalNumber(const std::string& number, TerminalCommandHost& host) {
    if (auto r = CheckTerminal(); r != CommandResult::Done) return r;
    const auto n = ReadNewMachineNumber(number);
    if (!n) return CommandResult::Cancelled;
    if (!TRconnect()) return CommandResult::NotConnected;
    ShowStatus(kPleaseWait);
    // Parameter 2 is the machine number; the terminal still answers to its old one.
    if (!zk::ZKS().zkSetDeviceParam(Current().MachineNumber(), 2, std::stoi(*n))) {
        ShowStatus("שינוי מספר שעון נכשל: " + Reason());
        return CommandResult::Refused;
    }
    ShowStatus("שינוי מספר שעון בוצע בהצלחה");
    return host.StoreMachineNumber(*n) ? CommandResult::Done : CommandResult::NotStored;
}

CommandResult ShowTerminalMac() {
    if (auto r = CheckTerminal(); r != CommandResult::Done) return r;
    if (!TRconnect()) return CommandResult::NotConnected;
    std::string mac;
    const bool ok = zk::ZKS().zkGetMac(Current().MachineNumber(), mac);
    ShowStatus("כתובת רשת פיסית: " + (ok ? mac : std::string()));
    if (!ok) {
        ShowStatus("קריאת כתובת MAC נכשלה: " + Reason());
        return CommandResult::Refused;
    }
    return CommandResult::Done;
}

CommandResult ShowTerminalSerial() {
    if (auto r = CheckTerminal(); r != CommandResult::Done) return r;
    if (!TRconnect()) return CommandResult::NotConnected;
    std::string serial;
    const bool ok = zk::ZKS().zkGetSerial(Current().MachineNumber(), serial);
    ShowStatus("מספר סריאלי: " + (ok ? serial : std::string()));
    if (!ok) {
        ShowStatus("קריאת מספר סריאלי נכשלה: " + Reason());
        return CommandResult::Refused;
    }
    return CommandResult::Done;
}

CommandResult ClearTerminalAdmins() {
    if (auto r = CheckTerminal(); r != CommandResult::Done) return r;
    if (!TRconnect()) return CommandResult::NotConnected;
    if (!zk::ZKS().zkClearAdmins(Current().MachineNumber())) {
        ShowStatus("מחיקת הרשאות הניהול נכשלה: " + Reason());
        return CommandResult::Refused;
    }
    ShowStatus("הרשאות הניהול נמחקו בהצלחה");
    return CommandResult::Done;
}

CommandResult RestartTerminal() {
    if (auto r = CheckTerminal(); r != CommandResult::Done) return r;
    if (!TRconnect()) return CommandResult::NotConnected;
    ShowStatus("מפעיל את השעון מחדש. אנא המתינו בסבלנות...");
    TheOperator().Yield();
    if (!zk::ZKS().zkRestart(Current().MachineNumber())) {
        ShowStatus("אתחול השעון נכשל: " + Reason());
        return CommandResult::Refused;
    }
    return CommandResult::Done;
}

CommandResult RunTerminalCommand(int id, TerminalCommandHost& host) {
    switch (id) {
        case kCmdSetIp: {
            if (auto r = CheckTerminal(); r != CommandResult::Done) return r;
            auto ip = TheOperator().Input("לשעון IP הכנס כתובת", "לשעון IP עדכון כתובת", "");
            if (!ip || ip->empty()) return CommandResult::Cancelled;
            return SetTerminalIp(*ip, host);
        }
        case kCmdSetNumber: {
            if (auto r = CheckTerminal(); r != CommandResult::Done) return r;
            auto n = TheOperator().Input("הכנס מספר שעון חדש(1-254)", "עדכון מספר שעון", "");
            if (!n) return CommandResult::Cancelled;
            return SetTerminalNumber(*n, host);
        }
        case kCmdShortcutKeys:
        case kCmdDeleteUser:
            // Nothing is settled beyond opening the session.
            if (auto r = CheckTerminal(); r != CommandResult::Done) return r;
            return TRconnect() ? CommandResult::Done : CommandResult::NotConnected;
        case kCmdShowMac: return ShowTerminalMac();
        case kCmdShowSerial: return ShowTerminalSerial();
        case kCmdClearAdmins: return ClearTerminalAdmins();
        case kCmdRestart: return RestartTerminal();
        case kCmdProjects:
            if (auto r = CheckTerminal(); r != CommandResult::Done) return r;
            if (!TRconnect()) return CommandResult::NotConnected;
            host.OpenProjects();
            return CommandResult::Done;
        default: return CommandResult::Cancelled;
    }
}

}  // namespace varnel

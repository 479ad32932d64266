#include "sdk/session.h"

#include <limits>

#include "app/activity_log.h"
#include "app/operator.h"
#include "sdk/suprema/bs_sdk.h"
#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_protocol.h"
#include "terminals/terminal_comm_key.h"

namespace varnel {

namespace {

constexpr int32_t kZkPort = 4370;
constexpr int32_t kSupremaPort = 1470;

int32_t ToInt32(const std::string& text) {
    auto v = ReadWholeNumber(text);
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(*v);
}

// "host" or "host:port"; the Suprema library takes them apart.
void SplitHostPort(const std::string& text, int32_t defaultPort, std::string& host, int32_t& port) {
    host = text;
    port = defaultPort;
    auto colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) return;  // none, or an IPv6 text
    auto p = ReadWholeNumber(text.substr(colon + 1));
    if (!p || *p <= 0 || *p > 65535) return;
    host = text.substr(0, colon);
    port = static_cast<int32_t>(*p);
}

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// Why a ZK terminal would not talk, when it said so about its key (the key
// itself is never shown).
void ShowKeyRefusal(const CurrentTerminal& c, int32_t code) {
    const std::string& name = c.name;
    // A connection type nobody tried says nothing about the key.
    if (c.connectionType != kConnNetwork && c.connectionType != kConnUsb && c.connectionType != kConnSerial) return;
    if (code == zk::err::kKeyRefused) {
        ShowStatus("השעון " + Quoted(name) + " דחה את מפתח התקשורת");
    } else if (code == zk::err::kUnauthorized) {
        ShowStatus("השעון " + Quoted(name) + " דורש מפתח תקשורת");
    }
}

void ShowConnected(const CurrentTerminal& c, bool open) {
    ShowStatus("התחברות לשעון " + Quoted(c.name) + (open ? " הצליחה" : " נכשלה"));
}

}  // namespace

bool OpenZkSession(zk::ZkClient& zk, const CurrentTerminal& c) {
    zk.SetCommKey(CommKeyValue(c.commKey));
    if (c.connectionType == kConnNetwork) return zk.zkOpenNetwork(c.ip, kZkPort);
    if (c.connectionType == kConnUsb || c.connectionType == kConnSerial)
        return zk.zkOpenSerial(c.com, c.MachineNumber(), ToInt32(c.baud), c.connectionType == kConnUsb);
    return false;
}

void ShowConnecting(const CurrentTerminal& c) {
    ShowStatus("אנא המתן. מתחבר לשעון " + Quoted(c.name) + "......");
    TheOperator().Yield();
}

bool ReportZkConnected(CurrentTerminal& c, bool open, int32_t openError, bool tft) {
    if (open) c.displayType = tft ? "TFT" : "LCD";
    else ShowKeyRefusal(c, openError);
    ShowConnected(c, open);
    return open;
}

bool TRconnect() {
    CurrentTerminal& c = Current();
    ShowConnecting(c);
    bool open = false;
    if (c.family == 0) {
        auto& zk = zk::ZKS();
        open = OpenZkSession(zk, c);
        if (open) {
            c.displayType = zk.zkIsTftDevice(c.MachineNumber()) ? "TFT" : "LCD";
        } else {
            int32_t code = 0;
            zk.zkLastError(code);
            ShowKeyRefusal(c, code);
        }
    } else if (c.family == 1) {
        auto& bs = suprema::Bs();
        auto& conn = suprema::Suprema();
        std::string host;
        int32_t port = kSupremaPort;
        SplitHostPort(c.ip, kSupremaPort, host, port);
        conn.lastResult = bs.BS_OpenSocket(host, port, conn.handle);
        conn.lastResult = bs.BS_GetDeviceID(conn.handle, conn.deviceId, conn.deviceType);
        conn.lastResult = bs.BS_SetDeviceID(conn.handle, conn.deviceId, conn.deviceType);
        open = conn.lastResult == 0;
    } else {
        return false;  // no family: no call and no second line
    }
    ShowConnected(c, open);
    return open;
}

void DeleteTerminalRecords() {
    if (!TRconnect()) return;
    const CurrentTerminal& c = Current();
    bool deleted = false;
    if (c.family == 0) {
        deleted = zk::ZKS().zkClearPunches(c.MachineNumber());
    } else {
        auto& conn = suprema::Suprema();
        int32_t count = 0;
        conn.lastResult = suprema::Bs().BS_DeleteAllLog(conn.handle, 0, count);
        deleted = conn.lastResult == 0;
    }
    ShowStatus(deleted ? "רשומות שעון נמחקו בהצלחה" : "שגיאה במחיקת רשומות");
}

void DisconnectTerminal() { zk::ZKS().zkDisconnect(); }

}  // namespace varnel

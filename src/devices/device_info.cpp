#include "devices/device_info.h"

#include "app/activity_log.h"
#include "app/operator.h"
#include "sdk/session.h"
#include "sdk/zk/zk_client.h"

namespace varnel {

namespace {

enum class Decode { Number, Language, Minutes, Baud, Parity, StopBits, Separator, YesNoEmpty, YesNoNumber };

struct ParamSpec {
    const char* label;
    Decode decode;
};

// Labels as the terminal's documentation gave them, spelling included.
constexpr ParamSpec kParams[kDeviceParamCount] = {
    {"Max Number Of Managers", Decode::Number},
    {"Machine Number", Decode::Number},
    {"Language", Decode::Language},
    {"Auto Shutdown Device After", Decode::Minutes},
    {"Control signal to door lock output", Decode::Number},
    {"Max num of Attedance alarm", Decode::Number},
    {"Max num of manage newsreel alarm", Decode::Number},
    {"Minimum interval between two records", Decode::Number},
    {"Baud Rate", Decode::Baud},
    {"Parity", Decode::Parity},
    {"Stop Bits", Decode::StopBits},
    {"Data segmentation sign", Decode::Separator},
    {"Network Communication", Decode::YesNoEmpty},
    {"RS232 Communication", Decode::YesNoNumber},
    {"RS485 Communication", Decode::YesNoEmpty},
    {"Voice Prompt Enabled", Decode::YesNoEmpty},
    {"Verification Speed", Decode::Number},
    {"Ideal Time", Decode::Number},
    {"Shutdown Time", Decode::Number},
    {"Turn on Time", Decode::Number},
    {"Time to sleep", Decode::Number},
    {"Self-motion beep", Decode::Number},
    {"Match threshold", Decode::Number},
    {"Matching threshold", Decode::Number},
    {"1:1", Decode::YesNoNumber},
    {"Show Score", Decode::YesNoNumber},
    {"Number of personsto unlock", Decode::Number},
    {"Card Varification", Decode::YesNoNumber},
    {"Network Speed", Decode::Number},
    {"Must register card number", Decode::YesNoNumber},
    {"Retention time for machine under temporary status", Decode::Number},
    {"Type retention time", Decode::Number},
    {"Retention time for menu", Decode::Number},
    {"Date format", Decode::Number},
    {"1:1 Matching", Decode::YesNoEmpty},
};

struct IdentitySpec {
    const char* label;
    bool (zk::ZkClient::*read)(int32_t, std::string&);
    const char* failure;
};

const IdentitySpec kIdentity[] = {
    {"IP Address", &zk::ZkClient::zkGetNetworkAddress, "*Unable to get IP*"},
    {"MAC Address", &zk::ZkClient::zkGetMac, "*Unable to get MAC*"},
    {"Device SN", &zk::ZkClient::zkGetSerial, "*Unable to get SN*"},
    {"Device Model", &zk::ZkClient::zkGetProductCode, "*Unable to get Product code*"},
    {"Firmware Version", &zk::ZkClient::zkGetFirmwareVersion, "*Unable to get version*"},
};

std::string Pick(int32_t v, std::initializer_list<const char*> texts, int32_t first = 0) {
    const int32_t i = v - first;
    if (i < 0 || i >= static_cast<int32_t>(texts.size())) return {};
    return *(texts.begin() + i);
}

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

}  // namespace

std::string DeviceParamLabel(int n) {
    if (n < 1 || n > kDeviceParamCount) return {};
    return kParams[n - 1].label;
}

std::string DeviceParamValue(int n, int32_t v) {
    if (n < 1 || n > kDeviceParamCount) return {};
    const std::string number = std::to_string(v);
    switch (kParams[n - 1].decode) {
        case Decode::Number: return number;
        case Decode::Language: return Pick(v, {"English", "Chinese", "Koreaמ"});
        case Decode::Minutes: return number + " Minutes";
        case Decode::Baud:
            return Pick(v, {"1200 bps", "2400 bps", "9600 bps", "19200 bps", "38400 bps", "57600 bps", "115200 bps"},
                        1);
        case Decode::Parity: return Pick(v, {"No", "Even", "Odd"});
        case Decode::StopBits: return std::to_string(static_cast<int64_t>(v) + 1);
        case Decode::Separator: return v == 0 ? " /" : v == 1 ? " -" : number;
        case Decode::YesNoEmpty: return Pick(v, {"NO", "YES"});
        case Decode::YesNoNumber: return v == 0 ? "NO" : v == 1 ? "YES" : number;
    }
    return number;
}

bool ConnectCurrentTerminal() {
    const CurrentTerminal& c = Current();
    ShowStatus("אנא המתן. מתחבר לשעון " + Quoted(c.name) + "......");
    TheOperator().Yield();
    const bool open = OpenZkSession(zk::ZKS(), c);
    ShowStatus("התחברות לשעון " + Quoted(c.name) + (open ? " הצליחה" : " נכשלה"));
    return open;
}

DeviceInfoOutcome GetDeviceInfo(DeviceInfoView& view) {
    DeviceInfoOutcome out;
    const std::string nameLabel = "שם השעון: " + Current().name;
    view.NameLabel(nameLabel);
    view.ClearRows();
    view.ConnectionStatus(kInfoConnecting);
    TheOperator().Yield();
    if (!ConnectCurrentTerminal()) {
        view.ConnectionStatus(kInfoConnectFailed);
        view.NameLabel(nameLabel);
        return out;
    }
    out.connected = true;
    view.ConnectionStatus(kInfoConnected);

    auto& zk = zk::ZKS();
    const int32_t machine = Current().MachineNumber();
    for (const IdentitySpec& id : kIdentity) {
        std::string text;
        const bool ok = (zk.*id.read)(machine, text);
        if (!ok) ++out.identityFailures;
        view.AddRow({id.label, ok ? text : id.failure});
    }
    for (int n = 1; n <= kDeviceParamCount; ++n) {
        int32_t value = 0;
        if (!zk.zkGetDeviceParam(machine, n, value)) {
            out.stoppedAt = n;
            break;
        }
        TheOperator().Yield();
        view.AddRow({DeviceParamLabel(n), DeviceParamValue(n, value)});
    }
    return out;
}

}  // namespace varnel

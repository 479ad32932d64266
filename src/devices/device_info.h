#pragma once
// The device information of the current terminal: its five identity texts
// and its numbered parameters 1-35, each with a readable value. The window
// "נתוני שעון" and `varnel-cli info` show the same rows.
#include <cstdint>
#include <string>

namespace varnel {

struct DeviceInfoRow {
    std::string label;
    std::string value;
};

inline constexpr int kDeviceParamCount = 35;

// "Language", "Baud Rate", ... for n = 1..35; "" outside.
std::string DeviceParamLabel(int n);
// The value cell of parameter n holding `value`, decoded as the window
// shows it ("YES", " Minutes", "Koreaמ", an empty cell, ...).
std::string DeviceParamValue(int n, int32_t value);

// What a read shows as it goes.
class DeviceInfoView {
public:
    virtual ~DeviceInfoView() = default;
    // "שם השעון: " and the terminal's name.
    virtual void NameLabel(const std::string& text) = 0;
    // Connection progress and result.
    virtual void ConnectionStatus(const std::string& text) = 0;
    // The list is emptied for a new read.
    virtual void ClearRows() = 0;
    virtual void AddRow(const DeviceInfoRow& row) = 0;
};

inline constexpr const char* kInfoConnecting = " אנא המתן בזמן ההתחברות לשעון...";
inline constexpr const char* kInfoConnectFailed = "חיבור לשעון נכשל";
inline constexpr const char* kInfoConnected = "חיבור לשעון הצליח";

struct DeviceInfoOutcome {
    bool connected = false;
    int identityFailures = 0;  // identity rows that show their failure text
    int stoppedAt = 0;         // the parameter the terminal refused, 0 when all 35 came
    bool Complete() const { return connected && identityFailures == 0 && stoppedAt == 0; }
};

// Opens a ZK session to the current terminal by its connection type, with
// the connecting and result status lines; whatever its family.
bool ConnectCurrentTerminal();

// The read of "קרא נתונים": name label, connection, the identity rows (a
// failed one shows its failure text and the read goes on), then parameters
// 1 to 35 until one is refused. Yields to the window before connecting and
// before each parameter row. The session is left open.
DeviceInfoOutcome GetDeviceInfo(DeviceInfoView& view);

}  // namespace varnel

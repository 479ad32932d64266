#include "clock/technician.h"

#include "app/config.h"
#include "sdk/session.h"
#include "sdk/zk/zk_client.h"

namespace varnel {

namespace {

constexpr int32_t kPort = 4370;
constexpr int32_t kMachine = 1;
constexpr const char* kNoSwitch = "00:00;00:00;00:00;00:00;00:00;00:00;00:00;";
constexpr const char* kInAt4 = "04:00;04:00;04:00;04:00;04:00;04:00;04:00;";
constexpr const char* kOutAt12 = "12:00;12:00;12:00;12:00;12:00;12:00;12:00;";

struct KeySetting {
    int key, function, state;
    const char* label;
    int autoSwitch;
    const char* times;
};
constexpr KeySetting kKeys[] = {
    {1, 0, 0, "", 0, kNoSwitch},      {2, 0, 0, "", 0, kNoSwitch},     {3, 0, 0, "", 0, kNoSwitch},
    {4, 1, 0, "כניסה", 1, kInAt4},    {5, 0, 0, "", 0, kNoSwitch},     {6, 1, 1, "יציאה", 1, kOutAt12},
    {7, 0, 0, "", 0, kNoSwitch},
};

}  // namespace

std::string TechnicianPassword() {
    return ConfigSetting("TechnicianPassword", "4826");
}

bool TechnicianPasswordMatches(const std::string& typed) {
    const std::string password = TechnicianPassword();
    return !password.empty() && typed == password;
}

std::string TechnicianFinalText(const TechnicianResult& r) {
    if (r.failedSteps == 0) return kTechnicianDone;
    return "העדכון לא הושלם: השעון לא קיבל את השלב \"" + r.firstFailed + "\"";
}

TechnicianResult TechnicianUpdate(zk::ZkClient& client, const std::string& ip,
                                  const std::function<void(const std::string&)>& info) {
    TechnicianResult r;
    Current().machine = std::to_string(kMachine);
    if (!client.zkOpenNetwork(ip, kPort)) return r;
    r.connected = true;
    auto step = [&](bool ok, const std::string& name) {
        if (ok) return;
        if (r.failedSteps++ == 0) r.firstFailed = name;
    };
    auto show = [&](const std::string& text) {
        if (info) info(text);
    };
    step(client.zkSendTechSettingA(kMachine, 10), "הגדרת טכנאי 1");
    step(client.zkSendTechSettingB(50), "הגדרת טכנאי 2");
    const std::string dateFormat = "עדכון פורמט תאריך DD/MM/YY";
    step(client.zkSetDeviceParam(kMachine, 34, 7), dateFormat);
    show(dateFormat);
    const std::string clock = "עדכון תאריך/שעה נוכחי";
    step(client.zkSetClockFromPC(kMachine), clock);
    show(clock);
    for (const KeySetting& k : kKeys) {
        const std::string text = " Shorkey " + std::to_string(k.key) + " Set";
        step(client.zkSetShortcutKey(k.key, k.function, k.state, k.label, k.autoSwitch, k.times), text);
        show(text);
    }
    step(client.zkSendTechSettingEnd(kMachine, true), "סיום הגדרות");
    show(TechnicianFinalText(r));
    return r;
}

}  // namespace varnel

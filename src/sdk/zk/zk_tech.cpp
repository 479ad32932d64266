// The technician's settings and the function keys (docs/zk-protocol.md §11).
#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_option_text.h"
#include "sdk/zk/zk_protocol.h"

namespace varnel::zk {

namespace {

// Seven "hh:mm;" entries.
bool ValidSwitchTimes(const std::string& t) {
    if (t.size() != 7 * 6) return false;
    for (size_t i = 0; i < t.size(); i += 6) {
        const std::string e = t.substr(i, 6);
        if (!AllDigits(e.substr(0, 2), 2) || e[2] != ':' || !AllDigits(e.substr(3, 2), 2) || e[5] != ';')
            return false;
    }
    return true;
}

}  // namespace

bool ZkClient::zkSendTechSettingA(int32_t, int32_t value) { return WriteOption("TechSettingA", std::to_string(value)); }

bool ZkClient::zkSendTechSettingB(int32_t value) { return WriteOption("TechSettingB", std::to_string(value)); }

bool ZkClient::zkSetShortcutKey(int32_t key, int32_t function, int32_t state, const std::string& label,
                                int32_t autoSwitch, const std::string& times) {
    if (key < 1 || key > 8 || function < 0 || function > 9 || state < 0 || state > 255 || autoSwitch < 0 ||
        autoSwitch > 1 || !ValidSwitchTimes(times) || !SafeOptionText(label, 64))
        return Refuse(err::kInvalidArgument);
    // The label goes last: it is the one free text of the value.
    const std::string value = std::to_string(function) + "," + std::to_string(state) + "," +
                              std::to_string(autoSwitch) + "," + times + "," + label;
    return WriteOption("ShortcutKey" + std::to_string(key), value);
}

bool ZkClient::zkSendTechSettingEnd(int32_t, bool flag) { return WriteOption("TechSettingEnd", flag ? "1" : "0"); }

}  // namespace varnel::zk

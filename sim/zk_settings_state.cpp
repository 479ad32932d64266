// The function keys and technician settings in the state file.
#include "zk_state.h"

namespace varnel::sim::zk {

using nlohmann::json;

bool ParseSettingsState(const json& j, ZkState& s, std::string& error) {
    if (j.contains("shortcut_keys")) {
        const json& keys = j.at("shortcut_keys");
        if (!keys.is_object()) {
            error = "\"shortcut_keys\" must be an object of key number: key";
            return false;
        }
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            const json& k = it.value();
            const std::string where = "shortcut_keys: \"" + it.key() + "\": ";
            int n = 0;
            try {
                n = std::stoi(it.key());
            } catch (const std::exception&) {
                n = 0;
            }
            if (n < 1 || n > 8 || !k.is_object()) {
                error = where + "must be a key number 1-8 with an object";
                return false;
            }
            ShortcutKey key;
            try {
                key.function = k.value("function", 0);
                key.state = k.value("state", 0);
                key.label = k.value("label", std::string());
                key.autoSwitch = k.value("auto_switch", 0);
                key.switchTimes = k.value("switch_times", std::vector<std::string>());
            } catch (const json::exception&) {
                error = where + "has a value of the wrong type";
                return false;
            }
            s.shortcutKeys[n] = key;
        }
    }
    if (j.contains("technician")) {
        const json& t = j.at("technician");
        if (!t.is_object()) {
            error = "\"technician\" must be an object of name: text";
            return false;
        }
        for (auto it = t.begin(); it != t.end(); ++it) {
            if (!it.value().is_string()) {
                error = "\"technician\": \"" + it.key() + "\" must be a text";
                return false;
            }
            s.technician[it.key()] = it.value().get<std::string>();
        }
    }
    return true;
}

void SettingsStateToJson(const ZkState& s, json& j) {
    json keys = json::object();
    for (const auto& [n, k] : s.shortcutKeys) {
        keys[std::to_string(n)] = {{"function", k.function},
                                   {"state", k.state},
                                   {"label", k.label},
                                   {"auto_switch", k.autoSwitch},
                                   {"switch_times", k.switchTimes}};
    }
    j["shortcut_keys"] = std::move(keys);
    j["technician"] = s.technician;
}

}  // namespace varnel::sim::zk

#pragma once
// What a simulated ZK terminal holds, loaded from and written back to its
// JSON state file. docs/simulator.md describes every key.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zk_wire.h"

namespace varnel::sim::zk {

struct Punch {
    std::string user;  // enrollment number as text
    WallTime time;     // terminal local time
    int state = 0;     // in/out state
    int verify = 1;    // verify mode
    int workcode = 0;
};

struct User {
    std::string user;  // enrollment number as text
    std::string name;
    std::string password;
    int privilege = 0;  // 0 user, 1 enroller, 2 administrator, 3 super administrator
    bool enabled = true;
    uint32_t card = 0;
    std::vector<int> fingers;  // enrolled finger indexes 0-9
};

// How an enrollment a client starts completes by itself.
struct EnrollSettings {
    int delayMs = 300;         // from the start to the result
    std::vector<int> results;  // result of each finger started, in turn; then 0. -1: no result ever
};

// A function key as a client set it (ShortcutKey<n> option).
struct ShortcutKey {
    int function = 0;
    int state = 0;
    std::string label;
    int autoSwitch = 0;
    std::vector<std::string> switchTimes;  // seven "hh:mm", Sunday first
};

struct ZkState {
    std::string kind = "TFT";  // "TFT" (colour screen) or "LCD" (black and white)
    std::vector<Punch> punches;
    std::map<int, int32_t> params;  // device parameters by number (1-35 and any other)
    std::set<int> refusedParams;    // numbers the terminal answers with an error
    std::string ip = "192.168.1.201";
    std::string mac = "00:17:61:10:A2:3C";
    // Empty until the listener gives its own (see DerivedSerial).
    std::string serial;
    std::string productCode;  // empty: by kind
    std::string firmware = "Ver 6.60 Apr 28 2015";
    std::string platform;  // empty: by kind
    std::string vendor = "ZKSoftware Inc.";
    int64_t clockOffsetSeconds = 0;  // terminal clock minus PC local clock
    std::string clockLastSet;        // the time a client last set, as it was sent
    std::vector<User> users;
    std::map<int, std::string> workCodes;  // code -> text
    std::string daylightStart, daylightEnd;  // MMDDhhmm texts
    int daylightOn = 0;                      // DaylightSavingTimeOn as a client last wrote it
    std::map<int, ShortcutKey> shortcutKeys;  // by key number
    std::map<std::string, std::string> technician;  // TechSetting* values as received
    int restarts = 0;
    uint32_t commKey = 0;  // communication key; 0: none
    std::map<std::string, std::string> options;  // other named options a client wrote
    EnrollSettings enroll;

    bool IsTft() const { return kind == "TFT"; }
    std::string Platform() const;
    std::string ProductCode() const;
    // Parameter value, with the default when the state does not set it.
    int32_t Param(int number) const;
};

// The function keys and the technician's settings, read from and written
// to the state (zk_settings_state.cpp).
bool ParseSettingsState(const nlohmann::json& j, ZkState& state, std::string& error);
void SettingsStateToJson(const ZkState& state, nlohmann::json& j);

// Default value of device parameter `number` (what a terminal fresh from the
// factory reports).
int32_t DefaultParam(int number);

// Reads a state from JSON text; false with a reason on a malformed state.
bool ParseState(const std::string& text, ZkState& state, std::string& error);
bool LoadState(const std::string& path, ZkState& state, std::string& error);
nlohmann::json StateToJson(const ZkState& state);
// Writes the whole state to `path` through a temporary file and a rename, so a
// reader never sees half a file.
bool SaveState(const std::string& path, const ZkState& state, std::string& error);

}  // namespace varnel::sim::zk

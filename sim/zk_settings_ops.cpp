#include "zk_settings_ops.h"

namespace varnel::sim::zk {
namespace {

constexpr const char* kWorkCodePrefix = "WorkCode_";
constexpr const char* kKeyPrefix = "ShortcutKey";

bool Digits(const std::string& t, size_t from, size_t n) {
    if (from + n > t.size()) return false;
    for (size_t i = from; i < from + n; ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

int Num(const std::string& t, size_t from, size_t n) { return std::stoi(t.substr(from, n)); }

// A decimal whole number from lo to hi, nothing else.
bool ParseRange(const std::string& t, long long lo, long long hi, long long& out) {
    if (t.empty() || t.size() > 11) return false;
    size_t i = t[0] == '-' ? 1 : 0;
    if (i == t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
    }
    if (t[0] == '-') v = -v;
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

// MMDDhhmm naming a moment that exists in a leap year.
bool ValidMoment(const std::string& t) {
    if (t.size() != 8 || !Digits(t, 0, 8)) return false;
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int month = Num(t, 0, 2), day = Num(t, 2, 2), hour = Num(t, 4, 2), minute = Num(t, 6, 2);
    return month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] && hour <= 23 && minute <= 59;
}

// "function,state,auto,times,label" with seven "hh:mm;" times.
bool ParseKey(const std::string& v, ShortcutKey& key) {
    size_t p[4];
    size_t from = 0;
    for (size_t& c : p) {
        c = v.find(',', from);
        if (c == std::string::npos) return false;
        from = c + 1;
    }
    long long function = 0, state = 0, autoSwitch = 0;
    if (!ParseRange(v.substr(0, p[0]), 0, 9, function) ||
        !ParseRange(v.substr(p[0] + 1, p[1] - p[0] - 1), 0, 255, state) ||
        !ParseRange(v.substr(p[1] + 1, p[2] - p[1] - 1), 0, 1, autoSwitch))
        return false;
    const std::string times = v.substr(p[2] + 1, p[3] - p[2] - 1);
    if (times.size() != 42) return false;
    key.switchTimes.clear();
    for (size_t i = 0; i < times.size(); i += 6) {
        if (!Digits(times, i, 2) || times[i + 2] != ':' || !Digits(times, i + 3, 2) || times[i + 5] != ';' ||
            Num(times, i, 2) > 23 || Num(times, i + 3, 2) > 59)
            return false;
        key.switchTimes.push_back(times.substr(i, 5));
    }
    key.function = static_cast<int>(function);
    key.state = static_cast<int>(state);
    key.autoSwitch = static_cast<int>(autoSwitch);
    key.label = v.substr(p[3] + 1);
    return key.label.size() <= 64;
}

// The code of a WorkCode_<n> name on this kind of terminal, 0 when none.
int WorkCodeNumber(const ZkState& s, const std::string& name) {
    const std::string prefix = kWorkCodePrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    long long code = 0;
    if (!ParseRange(name.substr(prefix.size()), 1, s.IsTft() ? 99998 : 99, code)) return -1;
    return static_cast<int>(code);
}

}  // namespace

bool WriteSettingOption(ZkState& s, const std::string& name, const std::string& value, bool& ok) {
    ok = false;
    long long n = 0;
    if (name == "DaylightSavingTimeOn") {
        if (ParseRange(value, 0, 1, n)) {
            s.daylightOn = static_cast<int>(n);
            ok = true;
        }
        return true;
    }
    if (name == "DaylightSavingTime" || name == "StandardTime") {
        if (ValidMoment(value)) {
            (name == "StandardTime" ? s.daylightEnd : s.daylightStart) = value;
            ok = true;
        }
        return true;
    }
    if (name == "TechSettingA" || name == "TechSettingB" || name == "TechSettingEnd") {
        if (ParseRange(value, -2147483648LL, 2147483647LL, n)) {
            s.technician[name] = value;
            ok = true;
        }
        return true;
    }
    if (name.compare(0, 11, kKeyPrefix) == 0) {
        long long k = 0;
        ShortcutKey key;
        if (ParseRange(name.substr(11), 1, 8, k) && ParseKey(value, key)) {
            s.shortcutKeys[static_cast<int>(k)] = key;
            ok = true;
        }
        return true;
    }
    if (name == "ClearWorkCodes") {
        if (value == "1") {
            s.workCodes.clear();
            ok = true;
        }
        return true;
    }
    if (const int code = WorkCodeNumber(s, name); code != 0) {
        if (code < 0) return true;
        if (value.empty()) {
            ok = s.workCodes.erase(code) == 1;  // deleting a code that is not there fails
        } else if (s.IsTft()) {
            ok = value.size() <= 64;
            if (ok) s.workCodes[code] = value;
        } else if (ParseRange(value, -2147483648LL, 2147483647LL, n)) {
            // An "LCD" terminal keeps a project number.
            s.workCodes[code] = std::to_string(n);
            ok = true;
        }
        return true;
    }
    return false;
}

bool ReadSettingOption(const ZkState& s, const std::string& name, std::string& value, bool& found) {
    if (name == "DaylightSavingTimeOn") {
        value = std::to_string(s.daylightOn);
        found = true;
        return true;
    }
    if (name == "DaylightSavingTime" || name == "StandardTime") {
        value = name == "StandardTime" ? s.daylightEnd : s.daylightStart;
        found = true;
        return true;
    }
    if (const int code = WorkCodeNumber(s, name); code != 0) {
        const auto it = code > 0 ? s.workCodes.find(code) : s.workCodes.end();
        found = it != s.workCodes.end();
        if (found) value = it->second;
        return true;
    }
    return false;
}

}  // namespace varnel::sim::zk

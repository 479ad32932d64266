#include "zk_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace varnel::sim::zk {
namespace {

using nlohmann::json;

// Factory values of parameters 1-35, index = number.
constexpr int32_t kDefaults[36] = {
    0,                                        // (no parameter 0)
    10, 1, 0, 0, 6, 99, 99, 0, 7, 0,          // 1-10
    0, 0, 1, 1, 0, 1, 2, 88, 255, 255,        // 11-20
    255, 255, 45, 45, 25, 1, 1, 0, 8, 0,      // 21-30
    10, 10, 60, 0, 0,                         // 31-35
};

bool GetInt(const json& j, const char* key, int64_t lo, int64_t hi, int64_t& out, std::string& error,
            const std::string& where) {
    if (!j.contains(key)) return true;
    const json& v = j.at(key);
    if (!v.is_number_integer()) {
        error = where + "\"" + key + "\" must be a whole number";
        return false;
    }
    const int64_t n = v.get<int64_t>();
    if (n < lo || n > hi) {
        error = where + "\"" + key + "\" out of range";
        return false;
    }
    out = n;
    return true;
}

bool GetText(const json& j, const char* key, std::string& out, std::string& error, const std::string& where) {
    if (!j.contains(key)) return true;
    const json& v = j.at(key);
    if (!v.is_string()) {
        error = where + "\"" + key + "\" must be a text";
        return false;
    }
    out = v.get<std::string>();
    return true;
}

bool ParseNumberKey(const std::string& key, int& out) {
    if (key.empty() || key.size() > 6) return false;
    int n = 0;
    for (char c : key) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    out = n;
    return true;
}

bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 2 : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 && c <= 0xF4                ? 4
                                                                          : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// `key` as text when it is UTF-8, else `key`_hex with its bytes in hex.
void PutText(json& j, const std::string& key, const std::string& bytes) {
    if (IsUtf8(bytes)) {
        j[key] = bytes;
        return;
    }
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    j[key + "_hex"] = hex;
}

// Reads `key` (hex bytes) into `out` when present.
bool GetBytes(const json& j, const char* key, std::string& out, std::string& error, const std::string& where) {
    if (!j.contains(key)) return true;
    const json& v = j.at(key);
    auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    if (v.is_string() && v.get<std::string>().size() % 2 == 0) {
        const std::string hex = v.get<std::string>();
        std::string bytes;
        bool ok = true;
        for (size_t i = 0; ok && i < hex.size(); i += 2) {
            const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
            ok = hi >= 0 && lo >= 0;
            bytes += static_cast<char>(hi * 16 + lo);
        }
        if (ok) {
            out = bytes;
            return true;
        }
    }
    error = where + "\"" + key + "\" must be bytes in lower-case hex";
    return false;
}

}  // namespace

int32_t DefaultParam(int number) { return number >= 1 && number <= 35 ? kDefaults[number] : 0; }

std::string ZkState::Platform() const {
    if (!platform.empty()) return platform;
    return IsTft() ? "ZEM510_TFT" : "ZEM200";
}

std::string ZkState::ProductCode() const {
    if (!productCode.empty()) return productCode;
    return IsTft() ? "F18" : "K14";
}

int32_t ZkState::Param(int number) const {
    auto it = params.find(number);
    return it != params.end() ? it->second : DefaultParam(number);
}

bool ParseState(const std::string& text, ZkState& s, std::string& error) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "state is not a JSON object";
        return false;
    }
    s = ZkState{};
    if (!GetText(j, "kind", s.kind, error, "")) return false;
    if (s.kind != "TFT" && s.kind != "LCD") {
        error = "\"kind\" must be \"TFT\" or \"LCD\"";
        return false;
    }
    if (j.contains("punches")) {
        const json& list = j.at("punches");
        if (!list.is_array()) {
            error = "\"punches\" must be a list";
            return false;
        }
        s.punches.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const json& p = list[i];
            const std::string where = "punch " + std::to_string(i + 1) + ": ";
            if (!p.is_object()) {
                error = where + "not an object";
                return false;
            }
            Punch punch;
            if (!p.contains("user") || !p.contains("time")) {
                error = where + "needs \"user\" and \"time\"";
                return false;
            }
            if (p.at("user").is_number_unsigned()) {
                punch.user = std::to_string(p.at("user").get<uint64_t>());
            } else if (!GetText(p, "user", punch.user, error, where)) {
                return false;
            }
            std::string time;
            if (!GetText(p, "time", time, error, where)) return false;
            auto t = ParseWallTime(time);
            if (!t) {
                error = where + "\"time\" must be \"YYYY-MM-DD HH:MM:SS\" between 2000 and 2099";
                return false;
            }
            punch.time = *t;
            int64_t v = punch.state;
            if (!GetInt(p, "state", 0, 255, v, error, where)) return false;
            punch.state = static_cast<int>(v);
            v = punch.verify;
            if (!GetInt(p, "verify", 0, 255, v, error, where)) return false;
            punch.verify = static_cast<int>(v);
            v = punch.workcode;
            if (!GetInt(p, "workcode", 0, 0x7FFFFFFF, v, error, where)) return false;
            punch.workcode = static_cast<int>(v);
            s.punches.push_back(std::move(punch));
        }
    }
    if (j.contains("params")) {
        const json& ps = j.at("params");
        if (!ps.is_object()) {
            error = "\"params\" must be an object of number: value";
            return false;
        }
        for (auto it = ps.begin(); it != ps.end(); ++it) {
            int n = 0;
            if (!ParseNumberKey(it.key(), n) || !it.value().is_number_integer()) {
                error = "\"params\": \"" + it.key() + "\" must be a number with a whole-number value";
                return false;
            }
            const int64_t v = it.value().get<int64_t>();
            if (v < INT32_MIN || v > INT32_MAX) {
                error = "\"params\": \"" + it.key() + "\" out of range";
                return false;
            }
            s.params[n] = static_cast<int32_t>(v);
        }
    }
    if (j.contains("refused_params")) {
        const json& r = j.at("refused_params");
        if (!r.is_array()) {
            error = "\"refused_params\" must be a list of numbers";
            return false;
        }
        for (const json& n : r) {
            if (!n.is_number_integer()) {
                error = "\"refused_params\" must be a list of numbers";
                return false;
            }
            s.refusedParams.insert(n.get<int>());
        }
    }
    if (!GetText(j, "ip", s.ip, error, "") || !GetText(j, "mac", s.mac, error, "") ||
        !GetText(j, "serial", s.serial, error, "") || !GetText(j, "product_code", s.productCode, error, "") ||
        !GetText(j, "firmware", s.firmware, error, "") || !GetText(j, "platform", s.platform, error, "") ||
        !GetText(j, "vendor", s.vendor, error, ""))
        return false;
    if (j.contains("clock")) {
        const json& c = j.at("clock");
        if (!c.is_object()) {
            error = "\"clock\" must be an object";
            return false;
        }
        int64_t off = 0;
        if (!GetInt(c, "offset_seconds", -(int64_t{1} << 40), int64_t{1} << 40, off, error, "clock: ") ||
            !GetText(c, "last_set", s.clockLastSet, error, "clock: "))
            return false;
        s.clockOffsetSeconds = off;
    }
    if (j.contains("users")) {
        const json& list = j.at("users");
        if (!list.is_array()) {
            error = "\"users\" must be a list";
            return false;
        }
        for (size_t i = 0; i < list.size(); ++i) {
            const json& u = list[i];
            const std::string where = "user " + std::to_string(i + 1) + ": ";
            if (!u.is_object() || !u.contains("user")) {
                error = where + "needs \"user\"";
                return false;
            }
            User user;
            int64_t v = 0;
            if (!GetText(u, "user", user.user, error, where) || !GetText(u, "name", user.name, error, where) ||
                !GetText(u, "password", user.password, error, where) ||
                !GetBytes(u, "name_hex", user.name, error, where) ||
                !GetBytes(u, "password_hex", user.password, error, where))
                return false;
            if (!GetInt(u, "privilege", 0, 3, v, error, where)) return false;
            user.privilege = static_cast<int>(v);
            v = 0;
            if (!GetInt(u, "card", 0, 0xFFFFFFFFll, v, error, where)) return false;
            user.card = static_cast<uint32_t>(v);
            if (u.contains("enabled")) {
                if (!u.at("enabled").is_boolean()) {
                    error = where + "\"enabled\" must be true or false";
                    return false;
                }
                user.enabled = u.at("enabled").get<bool>();
            }
            if (u.contains("fingers")) {
                const json& f = u.at("fingers");
                bool ok = f.is_array();
                for (size_t k = 0; ok && k < f.size(); ++k) {
                    ok = f[k].is_number_integer() && f[k].get<int64_t>() >= 0 && f[k].get<int64_t>() <= 9;
                    if (ok) user.fingers.push_back(static_cast<int>(f[k].get<int64_t>()));
                }
                if (!ok) {
                    error = where + "\"fingers\" must be a list of finger numbers 0-9";
                    return false;
                }
            }
            if (u.contains("templates")) {
                const json& t = u.at("templates");
                bool ok = t.is_object();
                for (auto it = ok ? t.begin() : t.end(); ok && it != t.end(); ++it) {
                    int32_t finger = -1;
                    ok = it.key().size() == 1 && it.key()[0] >= '0' && it.key()[0] <= '9' && it->is_object() &&
                         it->contains("data") && it->at("data").is_string();
                    if (!ok) break;
                    finger = it.key()[0] - '0';
                    FingerTemplate ft;
                    if (it->contains("flag")) {
                        ok = it->at("flag").is_number_integer() && it->at("flag").get<int64_t>() >= 0 &&
                             it->at("flag").get<int64_t>() <= 255;
                        if (ok) ft.flag = static_cast<int>(it->at("flag").get<int64_t>());
                    }
                    ok = ok && DecodeBase64(it->at("data").get<std::string>(), ft.data) && !ft.data.empty() &&
                         ft.data.size() <= 4096;
                    if (!ok) break;
                    user.templates[finger] = std::move(ft);
                    if (std::find(user.fingers.begin(), user.fingers.end(), finger) == user.fingers.end())
                        user.fingers.push_back(finger);
                }
                if (!ok) {
                    error = where + "\"templates\" must be an object of finger 0-9: {\"flag\", \"data\": base64 of 1-4096 bytes}";
                    return false;
                }
                std::sort(user.fingers.begin(), user.fingers.end());
            }
            s.users.push_back(std::move(user));
        }
    }
    if (j.contains("workcodes")) {
        const json& w = j.at("workcodes");
        if (!w.is_object()) {
            error = "\"workcodes\" must be an object of code: text";
            return false;
        }
        for (auto it = w.begin(); it != w.end(); ++it) {
            int n = 0;
            if (!ParseNumberKey(it.key(), n) || !it.value().is_string()) {
                error = "\"workcodes\": \"" + it.key() + "\" must be a number with a text value";
                return false;
            }
            s.workCodes[n] = it.value().get<std::string>();
        }
    }
    if (j.contains("daylight_saving")) {
        const json& d = j.at("daylight_saving");
        if (!d.is_object() || !GetText(d, "start", s.daylightStart, error, "daylight_saving: ") ||
            !GetText(d, "end", s.daylightEnd, error, "daylight_saving: ")) {
            if (error.empty()) error = "\"daylight_saving\" must be an object";
            return false;
        }
    }
    if (j.contains("daylight_saving") && j.at("daylight_saving").contains("on")) {
        int64_t on = 0;
        if (!GetInt(j.at("daylight_saving"), "on", 0, 1, on, error, "daylight_saving: ")) return false;
        s.daylightOn = static_cast<int>(on);
    }
    if (!ParseSettingsState(j, s, error)) return false;
    if (j.contains("options")) {
        const json& o = j.at("options");
        if (!o.is_object()) {
            error = "\"options\" must be an object of name: text";
            return false;
        }
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!it.value().is_string()) {
                error = "\"options\": \"" + it.key() + "\" must be a text";
                return false;
            }
            s.options[it.key()] = it.value().get<std::string>();
        }
    }
    if (j.contains("enroll")) {
        const json& e = j.at("enroll");
        int64_t delay = s.enroll.delayMs;
        if (!e.is_object() || !GetInt(e, "delay_ms", 0, 600000, delay, error, "enroll: ")) {
            if (error.empty()) error = "\"enroll\" must be an object";
            return false;
        }
        s.enroll.delayMs = static_cast<int>(delay);
        if (e.contains("results")) {
            const json& r = e.at("results");
            bool ok = r.is_array();
            for (size_t k = 0; ok && k < r.size(); ++k) {
                ok = r[k].is_number_integer() && r[k].get<int64_t>() >= -1 && r[k].get<int64_t>() <= 65535;
                if (ok) s.enroll.results.push_back(static_cast<int>(r[k].get<int64_t>()));
            }
            if (!ok) {
                error = "enroll: \"results\" must be a list of results 0-65535 or -1";
                return false;
            }
        }
    }
    int64_t eventSize = s.eventSize;
    if (!GetInt(j, "event_size", 10, 36, eventSize, error, "")) return false;
    if (eventSize != 10 && eventSize != 12 && eventSize != 14 && eventSize != 36) {
        error = "\"event_size\" must be 10, 12, 14 or 36";
        return false;
    }
    s.eventSize = static_cast<int>(eventSize);
    int64_t restarts = 0;
    if (!GetInt(j, "restarts", 0, INT32_MAX, restarts, error, "")) return false;
    s.restarts = static_cast<int>(restarts);
    if (!GetText(j, "fp_version", s.fpVersion, error, "")) return false;
    if (s.fpVersion.empty() || s.fpVersion.size() > 16 ||
        s.fpVersion.find_first_not_of("0123456789.") != std::string::npos) {
        error = "\"fp_version\" must be a version such as \"10\"";
        return false;
    }
    int64_t commKey = 0;
    if (!GetInt(j, "comm_key", 0, UINT32_MAX, commKey, error, "")) return false;
    s.commKey = static_cast<uint32_t>(commKey);
    return true;
}

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string EncodeBase64(const Bytes& data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        const uint32_t n = static_cast<uint32_t>(data[i]) << 16 |
                           (i + 1 < data.size() ? static_cast<uint32_t>(data[i + 1]) << 8 : 0) |
                           (i + 2 < data.size() ? data[i + 2] : 0);
        out.push_back(kBase64[n >> 18 & 63]);
        out.push_back(kBase64[n >> 12 & 63]);
        out.push_back(i + 1 < data.size() ? kBase64[n >> 6 & 63] : '=');
        out.push_back(i + 2 < data.size() ? kBase64[n & 63] : '=');
    }
    return out;
}

bool DecodeBase64(const std::string& text, Bytes& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t n = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            const char* at = c ? std::strchr(kBase64, c) : nullptr;
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                n <<= 6;
                continue;
            }
            if (!at || pad) return false;
            n = n << 6 | static_cast<uint32_t>(at - kBase64);
        }
        out.push_back(static_cast<uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<uint8_t>(n));
    }
    return true;
}

Bytes MakeTemplate(const std::string& user, int finger, const std::string& fpVersion, size_t size) {
    // FNV-1a of the names seeds a xorshift stream: the same finger enrolled
    // again gives the same bytes, another finger or version others.
    uint64_t x = 1469598103934665603ull;
    for (char c : user + "/" + std::to_string(finger) + "/" + fpVersion) x = (x ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    Bytes b(size);
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

bool LoadState(const std::string& path, ZkState& state, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!ParseState(ss.str(), state, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

nlohmann::json StateToJson(const ZkState& s) {
    json j;
    j["kind"] = s.kind;
    json punches = json::array();
    for (const auto& p : s.punches) {
        punches.push_back({{"user", p.user},
                           {"time", FormatWallTime(p.time)},
                           {"state", p.state},
                           {"verify", p.verify},
                           {"workcode", p.workcode}});
    }
    j["punches"] = std::move(punches);
    json params = json::object();
    for (int n = 1; n <= 35; ++n) params[std::to_string(n)] = s.Param(n);
    for (const auto& [n, v] : s.params) params[std::to_string(n)] = v;
    j["params"] = std::move(params);
    j["refused_params"] = s.refusedParams;
    j["ip"] = s.ip;
    j["mac"] = s.mac;
    j["serial"] = s.serial;
    j["product_code"] = s.ProductCode();
    j["firmware"] = s.firmware;
    j["platform"] = s.Platform();
    j["vendor"] = s.vendor;
    j["clock"] = {{"offset_seconds", s.clockOffsetSeconds}, {"last_set", s.clockLastSet}};
    json users = json::array();
    for (const auto& u : s.users) {
        json one = {{"user", u.user},
                    {"privilege", u.privilege},
                    {"enabled", u.enabled},
                    {"card", u.card},
                    {"fingers", u.fingers}};
        // A terminal keeps the bytes it was sent; those that are no UTF-8
        // (a single-byte code page) go into the file as hex.
        PutText(one, "name", u.name);
        PutText(one, "password", u.password);
        if (!u.templates.empty()) {
            json t = json::object();
            for (const auto& [finger, ft] : u.templates)
                t[std::to_string(finger)] = {{"flag", ft.flag}, {"data", EncodeBase64(ft.data)}};
            one["templates"] = std::move(t);
        }
        users.push_back(std::move(one));
    }
    j["users"] = std::move(users);
    json wc = json::object();
    for (const auto& [code, text] : s.workCodes) wc[std::to_string(code)] = text;
    j["workcodes"] = std::move(wc);
    j["daylight_saving"] = {{"start", s.daylightStart}, {"end", s.daylightEnd}, {"on", s.daylightOn}};
    SettingsStateToJson(s, j);
    j["options"] = s.options;
    j["restarts"] = s.restarts;
    j["comm_key"] = s.commKey;
    j["fp_version"] = s.fpVersion;
    j["enroll"] = {{"delay_ms", s.enroll.delayMs}, {"results", s.enroll.results}};
    j["event_size"] = s.eventSize;
    return j;
}

bool SaveState(const std::string& path, const ZkState& state, std::string& error) {
    const std::string text = StateToJson(state).dump(1) + "\n";
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + tmp;
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            error = "cannot write " + tmp;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        error = "cannot replace " + path;
        return false;
    }
    return true;
}

}  // namespace varnel::sim::zk

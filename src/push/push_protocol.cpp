#include "push/push_protocol.h"

#include <ctime>

namespace varnel::push {

namespace {

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool HasControl(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::optional<int> SmallNumber(std::string_view s, int max) {
    if (!AllDigits(s) || s.size() > 6) return std::nullopt;
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    if (v > max) return std::nullopt;
    return v;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

std::string Two(int v) {
    std::string s = std::to_string(v);
    if (s.size() < 2) s.insert(s.begin(), '0');
    return s;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool ValidSerial(std::string_view sn) {
    if (sn.empty() || sn.size() > kMaxSerialLength) return false;
    for (char c : sn) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string PushPunch::TimeText() const {
    return std::to_string(year) + "-" + Two(month) + "-" + Two(day) + " " + Two(hour) + ":" + Two(minute) + ":" +
           Two(second);
}

bool ParsePunchTime(std::string_view text, PushPunch& p) {
    text = Trim(text);
    // Exactly "YYYY-MM-DD HH:MM:SS".
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return false;
    const auto y = SmallNumber(text.substr(0, 4), 9999), mo = SmallNumber(text.substr(5, 2), 12),
               d = SmallNumber(text.substr(8, 2), 31), h = SmallNumber(text.substr(11, 2), 23),
               mi = SmallNumber(text.substr(14, 2), 59), s = SmallNumber(text.substr(17, 2), 59);
    if (!y || !mo || !d || !h || !mi || !s) return false;
    if (*y < 2000 || *mo < 1 || *d < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int monthDays = kDays[*mo - 1] + (*mo == 2 && LeapYear(*y) ? 1 : 0);
    if (*d > monthDays) return false;
    p.year = *y;
    p.month = *mo;
    p.day = *d;
    p.hour = *h;
    p.minute = *mi;
    p.second = *s;
    return true;
}

std::optional<AttLogBatch> ParseAttLog(std::string_view body) {
    if (body.size() > kMaxBodyBytes) return std::nullopt;
    AttLogBatch batch;
    for (std::string_view line : Split(body, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (Trim(line).empty()) continue;
        if (++batch.lines > kMaxLinesPerBatch) return std::nullopt;
        const auto refuse = [&](const char* why) {
            std::string shown(line.substr(0, 80));
            for (char& c : shown)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
            batch.rejected.push_back(std::string(why) + ": " + shown);
        };
        if (line.size() > kMaxLineBytes) {
            refuse("line too long");
            continue;
        }
        const auto f = Split(line, '\t');
        if (f.size() < 4) {
            refuse("fewer than four fields");
            continue;
        }
        PushPunch p;
        const std::string_view pin = Trim(f[0]);
        if (!AllDigits(pin) || pin.size() > kMaxPinLength) {
            refuse("enrollment number is not digits");
            continue;
        }
        p.pin = std::string(pin);
        if (!ParsePunchTime(f[1], p)) {
            refuse("not a date and time");
            continue;
        }
        const auto state = SmallNumber(Trim(f[2]), 255), verify = SmallNumber(Trim(f[3]), 255);
        if (!state || !verify) {
            refuse("status or verify mode is not a number 0-255");
            continue;
        }
        p.state = *state;
        p.verify = *verify;
        if (f.size() > 4) {
            const std::string_view wc = Trim(f[4]);
            if (!wc.empty() && (!AllDigits(wc) || wc.size() > kMaxWorkCodeLength)) {
                refuse("work code is not digits");
                continue;
            }
            p.workCode = std::string(wc);
        }
        batch.punches.push_back(std::move(p));
    }
    return batch;
}

std::string TimeZoneValue(int offsetMinutes) {
    if (offsetMinutes % 60 == 0) return std::to_string(offsetMinutes / 60);
    return std::to_string(offsetMinutes);
}

int LocalOffsetMinutes(long long when) {
    const std::time_t t = static_cast<std::time_t>(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
}

std::string OptionsText(const std::string& sn, const PushOptions& o) {
    std::string s = "GET OPTION FROM: " + sn + "\r\n";
    const auto add = [&](const char* name, const std::string& value) { s += std::string(name) + "=" + value + "\r\n"; };
    add("ATTLOGStamp", o.attLogStamp);
    add("OPERLOGStamp", o.operLogStamp);
    add("ATTPHOTOStamp", "None");
    add("ErrorDelay", std::to_string(o.errorDelay));
    add("Delay", std::to_string(o.delay));
    add("TransTimes", o.transTimes);
    add("TransInterval", std::to_string(o.transInterval));
    add("TransFlag", o.transFlag);
    add("TimeZone", TimeZoneValue(o.timeZoneMinutes));
    add("Realtime", o.realtime ? "1" : "0");
    add("Encrypt", o.encrypt ? "1" : "0");
    return s;
}

std::string CommandLine(int64_t id, const std::string& command) {
    return "C:" + std::to_string(id) + ":" + command + "\r\n";
}

std::map<std::string, std::string> SplitPairs(std::string_view text, char separator) {
    std::map<std::string, std::string> out;
    for (std::string_view part : Split(text, separator)) {
        const size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace(std::string(Trim(part.substr(0, eq))), std::string(Trim(part.substr(eq + 1))));
    }
    return out;
}

std::vector<CommandResult> ParseCommandResults(std::string_view body) {
    std::vector<CommandResult> out;
    if (body.size() > kMaxBodyBytes) return out;
    for (std::string_view line : Split(body, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.rfind("ID=", 0) == 0) {
            const auto words = SplitPairs(line, '&');
            const auto id = words.find("ID"), ret = words.find("Return");
            if (id == words.end() || ret == words.end() || !AllDigits(id->second) || id->second.size() > 15)
                continue;
            std::string_view r = ret->second;
            const bool negative = !r.empty() && r.front() == '-';
            if (negative) r.remove_prefix(1);
            const auto rv = SmallNumber(r, 999999);
            if (!rv) continue;
            CommandResult c;
            c.id = std::stoll(id->second);
            c.returnCode = negative ? -*rv : *rv;
            if (auto cmd = words.find("CMD"); cmd != words.end() && !HasControl(cmd->second))
                c.cmd = cmd->second.substr(0, 32);
            out.push_back(std::move(c));
        } else if (!out.empty() && !Trim(line).empty() && !HasControl(Trim(line)) &&
                   out.back().detail.size() + line.size() < 8192) {
            if (!out.back().detail.empty()) out.back().detail += '\n';
            out.back().detail += std::string(Trim(line));
        }
    }
    return out;
}

}  // namespace varnel::push

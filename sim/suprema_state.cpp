#include "suprema_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>

#include "standin/bs_wire.h"

namespace varnel::sim {

using nlohmann::json;

bool ParseWallClock(const std::string& text, int64_t& seconds) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
    if (y < 1901 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
    if (h < 0 || mi < 0 || s < 0) return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    const std::time_t t = ::timegm(&tm);
    // timegm normalises 31 April into 1 May; refuse such dates instead.
    if (tm.tm_mday != d || tm.tm_mon != mo - 1) return false;
    seconds = static_cast<int64_t>(t);
    return true;
}

std::string FormatWallClock(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

namespace {

template <typename T>
bool ReadInt(const json& v, T& out) {
    if (!v.is_number_integer()) return false;
    const int64_t x = v.get<int64_t>();
    if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(x);
    return true;
}

bool ReadEntry(const json& j, SupremaLogEntry& e, std::string& why) {
    if (!j.is_object()) {
        why = "not an object";
        return false;
    }
    auto field = [&](const char* key) -> const json* {
        auto it = j.find(key);
        return it == j.end() ? nullptr : &*it;
    };
    if (const json* v = field("event"); v && !ReadInt(*v, e.event)) {
        why = "\"event\" must be 0 to 255";
        return false;
    }
    if (const json* v = field("tna"); v && !ReadInt(*v, e.tna)) {
        why = "\"tna\" must be a 16-bit integer";
        return false;
    }
    if (const json* v = field("user"); v && !ReadInt(*v, e.user)) {
        why = "\"user\" must be a 32-bit integer";
        return false;
    }
    if (const json* v = field("time")) {
        int64_t secs = 0;
        if (v->is_string()) {
            if (!ParseWallClock(v->get<std::string>(), secs)) {
                why = "\"time\" must read \"YYYY-MM-DD HH:MM:SS\"";
                return false;
            }
        } else if (!ReadInt(*v, secs)) {
            why = "\"time\" must be a text or a number of seconds";
            return false;
        }
        if (secs < std::numeric_limits<int32_t>::min() || secs > std::numeric_limits<int32_t>::max()) {
            why = "\"time\" is outside the 32-bit range of the terminal";
            return false;
        }
        e.time = static_cast<int32_t>(secs);
    }
    return true;
}

}  // namespace

bool SupremaState::Load(const std::string& path, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return Save(path, error);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    json doc;
    try {
        doc = json::parse(in);
    } catch (const std::exception& e) {
        error = path + ": " + e.what();
        return false;
    }
    if (!doc.is_object()) {
        error = path + ": the state must be a JSON object";
        return false;
    }
    if (auto it = doc.find("device_id"); it != doc.end() && !ReadInt(*it, deviceId)) {
        error = path + ": \"device_id\" must be a 32-bit integer";
        return false;
    }
    if (auto it = doc.find("device_type"); it != doc.end() && !ReadInt(*it, deviceType)) {
        error = path + ": \"device_type\" must be a 32-bit integer";
        return false;
    }
    if (auto it = doc.find("refuse_device_id"); it != doc.end()) {
        if (!it->is_boolean()) {
            error = path + ": \"refuse_device_id\" must be true or false";
            return false;
        }
        refuseDeviceId = it->get<bool>();
    }
    log.clear();
    if (auto it = doc.find("log"); it != doc.end()) {
        if (!it->is_array()) {
            error = path + ": \"log\" must be a list";
            return false;
        }
        log.reserve(it->size());
        for (size_t i = 0; i < it->size(); ++i) {
            SupremaLogEntry e;
            std::string why;
            if (!ReadEntry((*it)[i], e, why)) {
                error = path + ": log record " + std::to_string(i) + ": " + why;
                return false;
            }
            log.push_back(e);
        }
    }
    doc_ = std::move(doc);
    return true;
}

bool SupremaState::Save(const std::string& path, std::string& error) const {
    json doc = doc_;
    doc["device_id"] = deviceId;
    doc["device_type"] = deviceType;
    json entries = json::array();
    for (const auto& e : log) {
        entries.push_back({{"event", e.event}, {"tna", e.tna}, {"time", FormatWallClock(e.time)}, {"user", e.user}});
    }
    doc["log"] = std::move(entries);
    const std::string text = doc.dump(1) + "\n";

    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + tmp;
        return false;
    }
    size_t off = 0;
    while (off < text.size()) {
        ssize_t w = ::write(fd, text.data() + off, text.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            error = "cannot write " + tmp;
            return false;
        }
        off += static_cast<size_t>(w);
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        error = "cannot replace " + path;
        return false;
    }
    return true;
}

void SupremaState::DeleteFirst(size_t n) {
    if (n >= log.size()) {
        log.clear();
    } else {
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

void SupremaState::SetClock(int32_t wallSeconds) { doc_["clock"] = FormatWallClock(wallSeconds); }

void SupremaState::EncodeRecord(size_t i, std::string& out) const {
    const SupremaLogEntry& e = log[i];
    char rec[bswire::kRecordSize] = {};
    rec[0] = static_cast<char>(e.event);
    const uint16_t tna = static_cast<uint16_t>(e.tna);
    rec[2] = static_cast<char>(tna & 0xff);
    rec[3] = static_cast<char>(tna >> 8);
    std::string ints;
    bswire::PutI32(ints, e.time);
    bswire::PutI32(ints, e.user);
    std::memcpy(rec + 4, ints.data(), 8);
    out.append(rec, sizeof rec);
}

}  // namespace varnel::sim

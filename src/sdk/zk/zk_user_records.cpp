#include "sdk/zk/zk_user_records.h"

#include <cstring>

namespace varnel::zk {

namespace {

// Privilege as the program counts it -> the level bits of the token.
constexpr uint8_t kLevelOf[4] = {0, 1, 3, 7};

std::string Field(const uint8_t* p, size_t size) {
    size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

bool PutField(uint8_t* dest, size_t size, const std::string& text) {
    // The last byte of a text field stays NUL.
    if (text.size() >= size || text.find('\0') != std::string::npos) return false;
    std::memcpy(dest, text.data(), text.size());
    return true;
}

bool ParseLcdEnrollment(const std::string& text, uint32_t& value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v == 0 || v > static_cast<uint64_t>(kLcdEnrollmentMax)) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

uint8_t PrivilegeToken(int32_t privilege, bool enabled) {
    const uint8_t level = privilege >= 0 && privilege <= 3 ? kLevelOf[privilege] : 0;
    return static_cast<uint8_t>(level << 1 | (enabled ? 0 : 1));
}

void ReadPrivilegeToken(uint8_t token, int32_t& privilege, bool& enabled) {
    enabled = (token & 1) == 0;
    const int level = (token >> 1) & 7;
    switch (level) {
        case 0: privilege = 0; break;
        case 1: privilege = 1; break;
        case 3: privilege = 2; break;
        case 7: privilege = 3; break;
        default: privilege = 10 + level; break;  // a level the program has no name for
    }
}

bool ParseCard(const std::string& text, uint32_t& card) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    card = static_cast<uint32_t>(v);
    return true;
}

bool DecodeUsers(const uint8_t* data, size_t size, bool tftByName, std::vector<UserRecord>& out, uint32_t count,
                 bool* tftOut) {
    out.clear();
    if (tftOut) *tftOut = tftByName;
    if (size == 0) return true;
    if (size < 4) return false;
    const uint32_t entries = GetU32(data);
    if (entries != size - 4) return false;
    if (entries == 0) return true;
    const size_t entry = ChooseEntrySize(entries, count, kLcdUserSize, kTftUserSize, tftByName);
    if (entry == 0) return false;
    const bool tft = entry == kTftUserSize;
    if (tftOut) *tftOut = tft;
    const uint8_t* p = data + 4;
    out.reserve(entries / entry);
    for (size_t i = 0; i < entries / entry; ++i, p += entry) {
        UserRecord u;
        u.serial = GetU16(p);
        ReadPrivilegeToken(p[2], u.privilege, u.enabled);
        if (tft) {
            u.password = Field(p + 3, 8);
            u.name = Field(p + 11, 24);
            u.card = GetU32(p + 35);
            u.enrollment = Field(p + 48, 24);
        } else {
            u.password = Field(p + 3, 5);
            u.name = Field(p + 8, 8);
            u.card = GetU32(p + 16);
            u.enrollment = std::to_string(GetU32(p + 24));
        }
        out.push_back(std::move(u));
    }
    return true;
}

bool EncodeUser(const UserRecord& u, bool tft, std::vector<uint8_t>& out) {
    out.assign(tft ? kTftUserSize : kLcdUserSize, 0);
    uint8_t* p = out.data();
    PutU16(p, u.serial);
    p[2] = PrivilegeToken(u.privilege, u.enabled);
    if (tft) {
        if (u.enrollment.empty() || !PutField(p + 48, kTftEnrollmentMax + 1, u.enrollment)) return false;
        // The password field is 8 bytes; a full one has no NUL after it.
        if (u.password.size() > kTftPasswordMax || u.password.find('\0') != std::string::npos) return false;
        std::memcpy(p + 3, u.password.data(), u.password.size());
        if (!PutField(p + 11, kTftNameMax + 1, u.name)) return false;
        PutU32(p + 35, u.card);
        p[39] = 1;  // group 1
    } else {
        uint32_t number = 0;
        if (!ParseLcdEnrollment(u.enrollment, number)) return false;
        if (u.password.size() > kLcdPasswordMax || u.password.find('\0') != std::string::npos) return false;
        std::memcpy(p + 3, u.password.data(), u.password.size());
        if (u.name.size() > kLcdNameMax || u.name.find('\0') != std::string::npos) return false;
        std::memcpy(p + 8, u.name.data(), u.name.size());
        PutU32(p + 16, u.card);
        p[21] = 1;  // group 1
        PutU32(p + 24, number);
    }
    return true;
}

bool EncodeStartEnroll(const std::string& enrollment, int32_t finger, int32_t flag, std::vector<uint8_t>& out) {
    out.assign(26, 0);
    if (enrollment.empty() || finger < 0 || finger > 9 || flag < 0 || flag > 255) return false;
    if (!PutField(out.data(), 25, enrollment) || enrollment.size() > 23) return false;
    out[24] = static_cast<uint8_t>(finger);
    out[25] = static_cast<uint8_t>(flag);
    return true;
}

std::optional<ZkEvent> DecodeEvent(uint16_t code, const uint8_t* data, size_t size,
                                   const std::vector<UserRecord>& knownUsers, const std::string& enrolling,
                                   int32_t enrollingFinger) {
    ZkEvent e;
    switch (code) {
        case ev::kCard:
            if (size < 4) return std::nullopt;
            e.kind = ZkEvent::Kind::kCard;
            e.card = GetU32(data);
            return e;
        case ev::kVerify: {
            if (size < 4) return std::nullopt;
            e.kind = ZkEvent::Kind::kVerify;
            const uint32_t serial = GetU32(data);
            if (serial == 0xFFFFFFFFu) {
                e.userId = -1;
                return e;
            }
            // The event names the user by the terminal's serial number; the
            // program shows the enrollment number. A user the list of the
            // registration did not hold is shown by its serial number.
            e.userId = serial;
            for (const auto& u : knownUsers) {
                if (u.serial != serial) continue;
                int32_t n = 0;
                e.userId = ParseInt32(u.enrollment, n) && n >= 0 ? n : serial;
                break;
            }
            return e;
        }
        case ev::kAttLog: {
            if (size == 10 || size == 12 || size == 14) {
                // An older terminal's short forms: the enrollment number as
                // u32 (12 bytes) or u16 (10, and 14 with four more bytes we
                // do not know), then state, verify and the six time bytes.
                const size_t n = size == 12 ? 4 : 2;
                e.kind = ZkEvent::Kind::kAttendance;
                e.enrollment = std::to_string(n == 4 ? GetU32(data) : GetU16(data));
                e.state = data[n];
                e.verify = data[n + 1];
                const uint8_t* t = data + n + 2;
                e.year = 2000 + t[0];
                e.month = t[1];
                e.day = t[2];
                e.hour = t[3];
                e.minute = t[4];
                e.second = t[5];
                return e;
            }
            if (size < 32) return std::nullopt;
            e.kind = ZkEvent::Kind::kAttendance;
            e.enrollment = Field(data, 24);
            e.verify = data[24];
            e.state = data[25];
            e.year = 2000 + data[26];
            e.month = data[27];
            e.day = data[28];
            e.hour = data[29];
            e.minute = data[30];
            e.second = data[31];
            e.workCode = size >= 36 ? static_cast<int32_t>(GetU32(data + 32)) : 0;
            return e;
        }
        case ev::kEnrollUser:
            if (size < 1) return std::nullopt;
            e.kind = ZkEvent::Kind::kNewUser;
            e.enrollment = Field(data, size < 24 ? size : 24);
            return e;
        case ev::kEnrollFinger:
            if (size < 2) return std::nullopt;
            e.kind = ZkEvent::Kind::kEnrollFinger;
            e.result = GetU16(data);
            e.enrollment = enrolling;
            e.finger = enrollingFinger;
            if (e.result == 0 && size >= 14) {
                e.templateSize = GetU16(data + 2);
                const std::string user = Field(data + 4, 9);
                if (!user.empty()) e.enrollment = user;
                e.finger = data[13];
            }
            return e;
        case ev::kFingerScore:
            if (size < 1) return std::nullopt;
            e.kind = ZkEvent::Kind::kFingerScore;
            e.score = data[0];
            return e;
        default:
            return std::nullopt;
    }
}

}  // namespace varnel::zk

/*
 * Simulates a ZK attendance terminal answering its binary protocol over TCP, UDP or a serial line.
 * ZkDevice holds the terminal's stored state under mu_: it loads and checks it, answers one
 * decoded request per Handle call as a list of reply packets, records punches from control
 * commands or played fingers and cards, and broadcasts events to subscribed sessions through
 * events_. One ZkConversation per link checks each request, applies the configured faults
 * (silence, drops, errors, delays, corruption, trickling), passes it to Handle and then frames,
 * paces and writes the replies. A session that disables the terminal holds new punches back until
 * it is enabled again, the session ends, or the simulator shuts down.
 */
#include "zk_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>

#include <unistd.h>

#include "zk_settings_ops.h"

namespace varnel::sim::zk {
namespace {

// Option names of device parameters. The first table is the public naming of
// the protocol description; the second holds the names our client asks for
// where the description gives none or another one (aliases of the same
// numbers). A name in both with different numbers keeps the public number.
struct ParamName {
    int number;
    const char* name;
};
constexpr ParamName kPublicNames[] = {
    {2, "DeviceID"},      {3, "NewLng"},           {4, "IdleMinute"},     {5, "LockOn"},
    {6, "AlarmAttLog"},   {7, "AlarmOpLog"},       {8, "AlarmReRec"},     {9, "RS232BaudRate"},
    {13, "NetworkOn"},    {14, "RS232On"},         {15, "RS485On"},       {16, "VoiceOn"},
    {17, "MSpeed"},       {18, "IdlePower"},       {19, "AutoPowerOff"},  {20, "AutoPowerOn"},
    {21, "AutoPowerSuspend"}, {22, "AutoAlarm1"},  {23, "MThreshold"},    {24, "EThreshold"},
    {25, "VThreshold"},   {26, "ShowScore"},       {27, "UnlockPerson"},  {28, "OnlyPINCard"},
    {29, "HiSpeedNet"},   {30, "MustEnroll"},      {31, "TOState"},       {33, "TOMenu"},
    {34, "DtFmt"},        {35, "Must1To1"},
};
constexpr ParamName kExtraNames[] = {
    {1, "AdminCnt"},  {3, "Language"},  {4, "AutoOffMinute"}, {10, "Parity"},  {11, "StopBit"},
    {12, "DateSeparator"}, {13, "NetOn"}, {17, "HiSpeed"},    {22, "AutoAlarm"}, {25, "Only1To1"},
    {29, "NetSpeed"}, {32, "TOInput"},
};

// Searches the public table first, so a name in both tables gets the public number. Aliases map to
// one number: "Language" is missing from the public table and gives 3, the same as "NewLng". 0 is
// in neither table, so callers treat 0 as "not a parameter name".
int ParamNumber(const std::string& name) {
    for (const auto& p : kPublicNames)
        if (name == p.name) return p.number;
    for (const auto& p : kExtraNames)
        if (name == p.name) return p.number;
    return 0;
}

// Accepts only an optional leading '-' and decimal digits, with no '+' and no spaces. The
// 11-character limit lets "-2147483648" through, and it keeps the 64-bit accumulator far from
// overflow. "2147483648" parses but fails the range check.
bool ParseInt32(const std::string& text, int32_t& out) {
    if (text.empty() || text.size() > 11) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (text[0] == '-') v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Needs exactly four dot-separated parts of 1 to 3 digits, each at most 255; leading zeros such as
// "010" pass. "1.2.3." fails because the empty part after the last dot gives j == i. "1234.1.1.1"
// fails because the digit loop stops after three digits and the fourth digit is not a dot.
bool IsDottedIpv4(const std::string& text) {
    int parts = 0;
    size_t i = 0;
    while (i <= text.size()) {
        size_t j = i;
        int v = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - i < 3) v = v * 10 + (text[j++] - '0');
        if (j == i || v > 255) return false;
        ++parts;
        if (j == text.size()) break;
        if (text[j] != '.') return false;
        i = j + 1;
    }
    return parts == 4;
}

// Adds a NUL terminator, so each option reply carries a C string.
Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

}  // namespace

// Checks the loaded state against what the encoders can pack. On an LCD terminal every punch and
// user number must be decimal and fit in 32 bits, because EncodeLog and EncodeUsers convert it
// with stoull into a u32 field. On a TFT terminal punch numbers must fit the 24-byte field with no
// NUL. Errors count entries from 1.
bool ZkDevice::Load(std::string& error) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!LoadState(path_, state_, error)) return false;
    if (!state_.IsTft()) {
        for (size_t i = 0; i < state_.punches.size(); ++i) {
            const std::string& u = state_.punches[i].user;
            // The 10-digit limit keeps stoull from throwing. "4294967296" passes the digit test
            // but fails the range test.
            bool numeric = !u.empty() && u.size() <= 10 && u.find_first_not_of("0123456789") == std::string::npos;
            if (!numeric || std::stoull(u) > 0xFFFFFFFFull) {
                error = path_ + ": punch " + std::to_string(i + 1) +
                        ": an LCD terminal keeps enrollment numbers from 0 to 4294967295";
                return false;
            }
        }
        for (size_t i = 0; i < state_.users.size(); ++i) {
            const std::string& u = state_.users[i].user;
            bool numeric = !u.empty() && u.size() <= 10 && u.find_first_not_of("0123456789") == std::string::npos;
            if (!numeric || std::stoull(u) > 0xFFFFFFFFull) {
                error = path_ + ": user " + std::to_string(i + 1) +
                        ": an LCD terminal keeps enrollment numbers from 0 to 4294967295";
                return false;
            }
        }
    } else {
        for (size_t i = 0; i < state_.punches.size(); ++i) {
            if (state_.punches[i].user.size() > 24 || state_.punches[i].user.find('\0') != std::string::npos) {
                error = path_ + ": punch " + std::to_string(i + 1) + ": a TFT enrollment number holds at most 24 characters";
                return false;
            }
        }
    }
    // Session ids differ between runs, as a terminal's seconds counter does.
    nextSession_ = static_cast<uint16_t>((::getpid() * 7919u + static_cast<unsigned>(std::time(nullptr))) & 0xFFFF);
    return true;
}

// Fills in the serial only when the state file gives none, so a stored serial wins.
void ZkDevice::DefaultSerial(const std::string& serial) {
    std::lock_guard<std::mutex> lock(mu_);
    if (state_.serial.empty()) state_.serial = serial;
}

void ZkDevice::Save() {
    std::lock_guard<std::mutex> lock(mu_);
    SaveLocked();
}

// The caller must hold mu_. A failed save is only printed: the change stays in memory and the
// caller still reports success.
void ZkDevice::SaveLocked() {
    std::string error;
    if (!SaveState(path_, state_, error)) std::fprintf(stderr, "varnel-sim: zk: %s\n", error.c_str());
}

// Queued punches are stamped with the terminal's current time, not the time they were asked for,
// before they land. Each one is saved and broadcast by LandPunchLocked, and one more save follows.
void ZkDevice::EnableLocked() {
    disabledBy_ = 0;
    if (waiting_.empty()) return;
    for (auto& p : waiting_) {
        // The person tries again once the terminal answers: it is now.
        p.time = FromSeconds(LocalNowSeconds() + state_.clockOffsetSeconds);
        LandPunchLocked(std::move(p));
    }
    waiting_.clear();
    SaveLocked();
}

// An empty string means the punch was taken, as the control commands expect. The time is the host
// clock plus the terminal's offset. A year outside 2000-2099 is refused, since LandPunchLocked
// keeps the year as year-2000 in one byte. While a client has the terminal disabled, the punch
// waits in waiting_.
std::string ZkDevice::MakePunch(const std::string& user, int state, int verify) {
    std::lock_guard<std::mutex> lock(mu_);
    if (user.empty()) return "no enrollment number";
    if (state_.IsTft()) {
        if (user.size() > 24) return "a TFT enrollment number holds at most 24 characters";
    } else {
        // user is not empty here, so stoull sees one to ten digits.
        const bool numeric = user.size() <= 10 && user.find_first_not_of("0123456789") == std::string::npos;
        if (!numeric || std::stoull(user) > 0xFFFFFFFFull)
            return "an LCD terminal keeps enrollment numbers from 0 to 4294967295";
    }
    Punch p;
    p.user = user;
    p.state = state;
    p.verify = verify;
    p.time = FromSeconds(LocalNowSeconds() + state_.clockOffsetSeconds);
    if (p.time.year < 2000 || p.time.year > 2099) return "the terminal clock is outside 2000-2099";
    if (disabledBy_ != 0) {
        waiting_.push_back(std::move(p));
        return "";
    }
    LandPunchLocked(std::move(p));
    return "";
}

// Only the session that disabled the terminal re-enables it by ending. Session 0 never does, since
// disabledBy_ == 0 means enabled.
void ZkDevice::SessionEnded(uint16_t session) {
    std::lock_guard<std::mutex> lock(mu_);
    if (session != 0 && disabledBy_ == session) EnableLocked();
}

// Lands any punches still waiting, so they reach the log file before exit.
void ZkDevice::Shutdown() {
    std::lock_guard<std::mutex> lock(mu_);
    EnableLocked();
    SaveLocked();
}

// Parameter 2 is "DeviceID"; WriteOption keeps it within 1-254. The serial connect check compares
// against it.
int32_t ZkDevice::MachineNumber() {
    std::lock_guard<std::mutex> lock(mu_);
    return state_.Param(2);
}

// A u32 byte count, then one fixed record per punch: 40 bytes on TFT (u16 user serial, 24-byte
// number, verify, u32 time, state, u32 work code, 4 tail bytes) and 16 on LCD (u32 number, u32
// time, verify, state, u16 zero, u32 work code). Three LCD punches give a count of 48 and 52 bytes
// in all.
Bytes ZkDevice::EncodeLog(const ZkState& s) {
    const size_t recordSize = s.IsTft() ? 40 : 16;
    Bytes b;
    b.reserve(4 + recordSize * s.punches.size());
    Put32(b, static_cast<uint32_t>(recordSize * s.punches.size()));
    std::unordered_map<std::string, uint16_t> serialOf;
    // The serial is the user's position in the list from 1. With duplicate numbers, emplace keeps
    // the first position. A punch whose user is not in the list gets serial 0.
    for (size_t i = 0; i < s.users.size(); ++i) serialOf.emplace(s.users[i].user, static_cast<uint16_t>(i + 1));
    for (const Punch& p : s.punches) {
        const uint32_t t = EncodeTime(p.time);
        if (s.IsTft()) {
            auto it = serialOf.find(p.user);
            Put16(b, it != serialOf.end() ? it->second : 0);
            uint8_t id[24] = {};
            std::memcpy(id, p.user.data(), std::min<size_t>(p.user.size(), sizeof id));
            b.insert(b.end(), id, id + sizeof id);
            b.push_back(static_cast<uint8_t>(p.verify));
            Put32(b, t);
            b.push_back(static_cast<uint8_t>(p.state));
            Put32(b, static_cast<uint32_t>(p.workcode));
            const uint8_t tail[4] = {0xFF, 0, 0, 0};
            b.insert(b.end(), tail, tail + 4);
        } else {
            Put32(b, static_cast<uint32_t>(std::stoull(p.user)));
            Put32(b, t);
            b.push_back(static_cast<uint8_t>(p.verify));
            b.push_back(static_cast<uint8_t>(p.state));
            Put16(b, 0);
            Put32(b, static_cast<uint32_t>(p.workcode));
        }
    }
    return b;
}

// Both forms begin with a u32 byte count and little-endian u16 serials. Byte 2 packs the privilege
// through kLevel, shifted left one, with the low bit set for a disabled user. Privilege 3 enabled
// gives 7<<1 = 14; privilege 1 disabled gives 3. The kCmdUserWrq branch of Handle decodes it in
// reverse. Text fields are cut to their width and zero padded.
Bytes ZkDevice::EncodeUsers(const ZkState& s) {
    Bytes b;
    static const uint8_t kLevel[4] = {0, 1, 3, 7};
    if (!s.IsTft()) {
        // The black-and-white form: u16 serial, token, 5 password bytes, 8
        // name bytes, u32 card, 0, group, u16 time zones, u32 enrollment.
        b.reserve(4 + kLcdUserEntry * s.users.size());
        Put32(b, static_cast<uint32_t>(kLcdUserEntry * s.users.size()));
        for (size_t i = 0; i < s.users.size(); ++i) {
            const User& u = s.users[i];
            uint8_t e[kLcdUserEntry] = {};
            e[0] = static_cast<uint8_t>(i + 1);
            e[1] = static_cast<uint8_t>((i + 1) >> 8);
            e[2] = static_cast<uint8_t>(kLevel[u.privilege & 3] << 1 | (u.enabled ? 0 : 1));
            std::memcpy(e + 3, u.password.data(), std::min<size_t>(u.password.size(), 5));
            std::memcpy(e + 8, u.name.data(), std::min<size_t>(u.name.size(), 8));
            for (int k = 0; k < 4; ++k) e[16 + k] = static_cast<uint8_t>(u.card >> (8 * k));
            e[21] = 1;  // group
            // stoull is bounded here because Load checks LCD user numbers, and kCmdUserWrq stores
            // them as the text of a u32.
            const uint32_t number = static_cast<uint32_t>(std::stoull(u.user));
            for (int k = 0; k < 4; ++k) e[24 + k] = static_cast<uint8_t>(number >> (8 * k));
            b.insert(b.end(), e, e + kLcdUserEntry);
        }
        return b;
    }
    b.reserve(4 + kUserEntry * s.users.size());
    Put32(b, static_cast<uint32_t>(kUserEntry * s.users.size()));
    for (size_t i = 0; i < s.users.size(); ++i) {
        const User& u = s.users[i];
        uint8_t e[kUserEntry] = {};
        e[0] = static_cast<uint8_t>(i + 1);
        e[1] = static_cast<uint8_t>((i + 1) >> 8);
        e[2] = static_cast<uint8_t>(kLevel[u.privilege & 3] << 1 | (u.enabled ? 0 : 1));
        std::memcpy(e + 3, u.password.data(), std::min<size_t>(u.password.size(), 8));
        std::memcpy(e + 11, u.name.data(), std::min<size_t>(u.name.size(), 23));
        for (int k = 0; k < 4; ++k) e[35 + k] = static_cast<uint8_t>(u.card >> (8 * k));
        e[39] = 1;  // group
        std::memcpy(e + 48, u.user.data(), std::min<size_t>(u.user.size(), 23));
        b.insert(b.end(), e, e + kUserEntry);
    }
    return b;
}

// Called from Handle with mu_ held. The lookup order is fixed identity names, then the settings
// module, then parameter numbers, then free-form options. A hit gives "name=value" with a NUL.
Bytes ZkDevice::OptionValue(const std::string& name, bool& found) {
    found = true;
    if (name == "~Platform") return Text(name + "=" + state_.Platform());
    if (name == "~SerialNumber") return Text(name + "=" + state_.serial);
    if (name == "~DeviceName") return Text(name + "=" + state_.ProductCode());
    if (name == "~OEMVendor") return Text(name + "=" + state_.vendor);
    if (name == "MAC") return Text(name + "=" + state_.mac);
    if (name == "IPAddress") return Text(name + "=" + state_.ip);
    if (name == "~ZKFPVersion") return Text(name + "=10");
    if (name == "~ExtendFmt") return Text(name + "=" + (state_.IsTft() ? "1" : "0"));
    if (name == "~PIN2Width") return Text(name + "=" + (state_.IsTft() ? "9" : "5"));
    if (name == "WorkCode") return Text(name + "=1");
    // ReadSettingOption returns true when it owns the name; found then says whether it has a
    // value. An owned name without a value yields empty bytes and an error reply.
    if (std::string v; ReadSettingOption(state_, name, v, found)) return found ? Text(name + "=" + v) : Bytes{};
    if (const int n = ParamNumber(name); n != 0) {
        // A refused parameter reads as unknown, so the client gets kAckError.
        if (state_.refusedParams.count(n)) {
            found = false;
            return {};
        }
        return Text(name + "=" + std::to_string(state_.Param(n)));
    }
    if (auto it = state_.options.find(name); it != state_.options.end()) return Text(name + "=" + it->second);
    found = false;
    return {};
}

// Called from Handle with mu_ held; false becomes kAckError. The settings module gets the first
// say. Then the IP address must be dotted IPv4, and parameters must parse as int32 and not be
// refused. Names starting with '~', "MAC" and the empty name are refused, and any other name is
// stored as given. Each accepted write is saved at once.
bool ZkDevice::WriteOption(const std::string& name, const std::string& value) {
    if (bool ok = false; WriteSettingOption(state_, name, value, ok)) {
        if (ok) SaveLocked();
        return ok;
    }
    if (name == "IPAddress") {
        if (!IsDottedIpv4(value)) return false;
        state_.ip = value;
    } else if (const int n = ParamNumber(name); n != 0) {
        int32_t v = 0;
        if (state_.refusedParams.count(n) || !ParseInt32(value, v)) return false;
        if (n == 2 && (v < 1 || v > 254)) return false;  // machine numbers run 1-254
        state_.params[n] = v;
    } else if (name.empty() || name[0] == '~' || name == "MAC") {
        return false;  // read-only identity
    } else {
        state_.options[name] = value;
    }
    SaveLocked();
    return true;
}

// Connect runs under its own lock, before any session check. Every other command needs an open
// session whose id the header repeats, and then authorization. When a key is set, authorization
// comes only from CMD_AUTH. The reply packets are built here; the conversation writes them
// afterwards.
ZkDevice::Answer ZkDevice::Handle(Session& s, const Header& h, const uint8_t* data, size_t size, Link link) {
    Answer a;
    auto reply = [&](uint16_t code, const Bytes& d = {}) { a.packets.push_back(MakePayload(code, s.id, h.reply, d)); };

    if (h.command == kCmdConnect) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!s.open) {
            // Skips 0 when the counter wraps: 0xFFFF + 1 gives 0, then 1. A repeated connect on an
            // open session keeps its id.
            if (++nextSession_ == 0) ++nextSession_;
            s.id = nextSession_;
            s.open = true;
            s.authorized = state_.commKey == 0;
        }
        // A terminal with a key names the session in its refusal; the client
        // proves the key on it with CMD_AUTH.
        reply(s.authorized ? kAckOk : kAckUnauth);
        return a;
    }
    if (!s.open || h.session != s.id) {
        // Echoes the header's own session, since this session has no id yet or a different one.
        a.packets.push_back(MakePayload(kAckUnauth, h.session, h.reply));
        return a;
    }

    std::lock_guard<std::mutex> lock(mu_);
    if (h.command == kCmdAuth) {
        uint8_t expected[4] = {};
        // expected stays zeroed when no key is set or the payload is short. In those cases the
        // comparison below is only reached when the key is 0.
        if (state_.commKey != 0 && size >= 4) AuthBytes(state_.commKey, s.id, data[2], expected);
        s.authorized = state_.commKey == 0 || (size >= 4 && std::memcmp(expected, data, 4) == 0);
        reply(s.authorized ? kAckOk : kAckUnauth);
        return a;
    }
    if (!s.authorized) {
        reply(kAckUnauth);
        return a;
    }
    // Data packets of a transfer: a counter in the session field when the
    // pacing asks for it, as captured terminals send them.
    uint16_t dataCounter = 0;
    // With sessionCounter set, data packets carry 0, 1, 2 and so on in the session field, counting
    // afresh on each request. Otherwise they carry the session id.
    const auto dataSession = [&]() { return s.sessionCounter ? dataCounter++ : s.id; };
    // Pacing's packet size wins, then the UDP size on UDP, else kMaxChunk.
    const size_t dataPacket = s.dataPacketBytes ? s.dataPacketBytes : link == Link::Udp ? kUdpDataPacket : kMaxChunk;
    switch (h.command) {
        case kCmdExit:
            if (disabledBy_ == s.id) EnableLocked();
            reply(kAckOk);
            a.closeLink = true;
            break;
        case kCmdDisableDevice:
            // The last session to disable owns it. Any session's kCmdEnableDevice re-enables it,
            // while kCmdExit and session end only do so for the owner.
            disabledBy_ = s.id;
            reply(kAckOk);
            break;
        case kCmdEnableDevice:
            EnableLocked();
            reply(kAckOk);
            break;
        case kCmdRefreshData:
        case kCmdRefreshOption:
            reply(kAckOk);
            break;
        case kCmdGetVersion:
            reply(kAckOk, Text(state_.firmware));
            break;
        case kCmdOptionsRrq: {
            // strnlen stops at the payload end, so a name without a NUL still reads.
            std::string name(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
            bool found = false;
            Bytes v = OptionValue(name, found);
            if (found) reply(kAckOk, v);
            else reply(kAckError);
            break;
        }
        case kCmdOptionsWrq: {
            std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
            const auto eq = text.find('=');
            // Splits at the first '=', so "A=b=c" writes "b=c" to option A.
            if (eq == std::string::npos || !WriteOption(text.substr(0, eq), text.substr(eq + 1))) reply(kAckError);
            else reply(kAckOk);
            break;
        }
        case kCmdClearAttLog:
            state_.punches.clear();
            state_.punches.shrink_to_fit();
            SaveLocked();
            reply(kAckOk);
            break;
        case kCmdClearAdmin:
            // Users stay; only their admin rights go.
            for (auto& u : state_.users) u.privilege = 0;
            SaveLocked();
            reply(kAckOk);
            break;
        case kCmdRestart:
            // A terminal restarting does not acknowledge; it drops the session.
            ++state_.restarts;
            SaveLocked();
            a.closeLink = true;
            break;
        case kCmdGetTime: {
            Bytes d;
            Put32(d, EncodeTime(FromSeconds(LocalNowSeconds() + state_.clockOffsetSeconds)));
            reply(kAckOk, d);
            break;
        }
        case kCmdSetTime: {
            if (size < 4) {
                reply(kAckError);
                break;
            }
            // The round trip through text refuses impossible dates such as 31 February. Only an
            // offset from the host clock is stored, so the terminal's clock keeps running after
            // the set.
            const WallTime t = DecodeTime(Get32(data));
            if (t.year > 2099 || !ParseWallTime(FormatWallTime(t))) {
                reply(kAckError);  // e.g. 31 February
                break;
            }
            state_.clockOffsetSeconds = ToSeconds(t) - LocalNowSeconds();
            state_.clockLastSet = FormatWallTime(t);
            SaveLocked();
            reply(kAckOk);
            break;
        }
        // 23 u32 values (92 bytes), indexed by byte offset / 4. The capacities grow to at least
        // the current counts, so the free counts never wrap: 3500 users give a capacity of 3500
        // and 0 free. Fingers can exceed fpCap, hence the explicit guard.
        case kCmdGetFreeSizes: {
            uint32_t admins = 0, passwords = 0;
            for (const auto& u : state_.users) {
                if (u.privilege > 0) ++admins;
                if (!u.password.empty()) ++passwords;
            }
            const uint32_t users = static_cast<uint32_t>(state_.users.size());
            const uint32_t records = static_cast<uint32_t>(state_.punches.size());
            const uint32_t userCap = std::max<uint32_t>(3000, users);
            const uint32_t fpCap = 3000;
            const uint32_t recordCap = std::max<uint32_t>(100000, records);
            uint32_t v[23] = {};
            v[16 / 4] = users;
            uint32_t fingers = 0;
            for (const auto& u : state_.users) fingers += static_cast<uint32_t>(u.fingers.size());
            v[24 / 4] = fingers;
            v[32 / 4] = records;
            v[40 / 4] = 0;  // operation log
            v[48 / 4] = admins;
            v[52 / 4] = passwords;
            v[56 / 4] = fpCap;
            v[60 / 4] = userCap;
            v[64 / 4] = recordCap;
            v[68 / 4] = fpCap > fingers ? fpCap - fingers : 0;
            v[72 / 4] = userCap - users;
            v[76 / 4] = recordCap - records;
            Bytes d;
            for (uint32_t x : v) Put32(d, x);
            reply(kAckOk, d);
            break;
        }
        case kCmdAttLogRrq: {
            // The older direct read: the whole log follows at once.
            const Bytes log = EncodeLog(state_);
            Bytes prep;
            Put32(prep, static_cast<uint32_t>(log.size()));
            Put32(prep, 0);
            // Prepare carries the total size. The data follows in chunks of dataPacket bytes, then
            // an ack. At 512 bytes per packet, a 1300-byte log goes out as 512, 512 and 276. The
            // log always holds its 4-byte count, so at least one data packet is sent.
            reply(kCmdPrepareData, prep);
            const size_t per = dataPacket;
            for (size_t off = 0; off < log.size(); off += per)
                a.packets.push_back(MakePayload(kCmdData, dataSession(), h.reply, log.data() + off,
                                                std::min(log.size(), off + per) - off));
            reply(kAckOk);
            break;
        }
        case kCmdDataWrrq: {
            // Data sets: the attendance log, and on a TFT terminal the users.
            const uint16_t set = size >= 3 && data[0] == 1 ? Get16(data + 1) : 0;
            if (set != kCmdAttLogRrq && set != kCmdUserTempRrq) {
                reply(kAckError);
                break;
            }
            auto log = std::make_shared<const Bytes>(set == kCmdAttLogRrq ? EncodeLog(state_) : EncodeUsers(state_));
            // A set within kDirectLimit goes out as a single data packet without an ack. A larger
            // one is kept in s.buffer, and the client fetches it with kCmdDataRdy after the ack: a
            // 0 byte, the size twice, then 0.
            if (log->size() <= kDirectLimit) {
                a.packets.push_back(MakePayload(kCmdData, dataSession(), h.reply, *log));
                break;
            }
            // Shared and const, the buffer lives until kCmdFreeData, the next large set, or a
            // session reset.
            s.buffer = log;
            Bytes stat;
            stat.push_back(0);
            Put32(stat, static_cast<uint32_t>(log->size()));
            Put32(stat, static_cast<uint32_t>(log->size()));
            Put32(stat, 0);
            reply(kAckOk, stat);
            break;
        }
        case kCmdDataRdy: {
            if (size < 8 || !s.buffer) {
                reply(kAckError);
                break;
            }
            const uint32_t off = Get32(data), len = Get32(data + 4);
            // Compares with a subtraction, so off + len cannot overflow. Each request must lie
            // wholly inside the buffer and be at most kMaxChunk.
            if (len == 0 || len > kMaxChunk || off > s.buffer->size() || len > s.buffer->size() - off) {
                reply(kAckError);
                break;
            }
            Bytes prep;
            Put32(prep, len);
            Put32(prep, 0);
            reply(kCmdPrepareData, prep);
            const size_t per = std::min<size_t>(dataPacket, len);
            for (size_t done = 0; done < len; done += per) {
                const size_t n = std::min<size_t>(per, len - done);
                a.packets.push_back(MakePayload(kCmdData, dataSession(), h.reply, s.buffer->data() + off + done, n));
            }
            reply(kAckOk);
            break;
        }
        case kCmdUserWrq: {
            // One 72-byte TFT user entry: an update of the user with its
            // enrollment number, else a new user.
            const bool tft = state_.IsTft();
            // The entry sizes differ: on LCD the user number is a u32 at offset 24, and on TFT it
            // is text at 48.
            if (size < (tft ? kUserEntry : kLcdUserEntry)) {
                reply(kAckError);
                break;
            }
            User u;
            const auto text = [&](size_t off, size_t len) {
                const char* p = reinterpret_cast<const char*>(data + off);
                return std::string(p, strnlen(p, len));
            };
            u.user = tft ? text(48, 24) : std::to_string(Get32(data + 24));
            // Number 0 or an empty number is refused on both kinds.
            if (u.user.empty() || u.user == "0") {
                reply(kAckError);
                break;
            }
            const int level = (data[2] >> 1) & 7;
            // Reverses the kLevel packing in EncodeUsers. Levels outside 0, 1, 3 and 7 (for
            // example 2) become privilege 0.
            u.privilege = level == 7 ? 3 : level == 3 ? 2 : level == 1 ? 1 : 0;
            u.enabled = (data[2] & 1) == 0;
            u.password = tft ? text(3, 8) : text(3, 5);
            u.name = tft ? text(11, 24) : text(8, 8);
            u.card = Get32(data + (tft ? 35 : 16));
            auto it = std::find_if(state_.users.begin(), state_.users.end(),
                                   [&](const User& x) { return x.user == u.user; });
            // An update keeps the user's list position, so its serial stays the same.
            if (it != state_.users.end()) {
                u.fingers = it->fingers;  // a new entry does not forget the fingers
                *it = u;
            } else {
                state_.users.push_back(u);
                // A new employee on the terminal: the new-user event.
                Bytes ev(24, 0);
                std::memcpy(ev.data(), u.user.data(), std::min<size_t>(u.user.size(), 24));
                events_.Broadcast(kEvEnrollUser, std::move(ev));
            }
            SaveLocked();
            reply(kAckOk);
            break;
        }
        case kCmdDeleteUser: {
            // By the user's serial number: position in the user list from 1.
            const size_t sn = size >= 2 ? Get16(data) : 0;
            if (sn == 0 || sn > state_.users.size()) {
                reply(kAckError);
                break;
            }
            state_.users.erase(state_.users.begin() + static_cast<std::ptrdiff_t>(sn - 1));
            SaveLocked();
            reply(kAckOk);
            break;
        }
        case kCmdFreeData:
            s.buffer.reset();
            reply(kAckOk);
            break;
        case kCmdRegEvent: {
            // u32 event flags; 0 stops the events. A serial session has no
            // way to take unasked packets here.
            if (size < 4 || !s.sink) {
                reply(kAckError);
                break;
            }
            // Flags of 0 go to Subscribe as well; per the comment above, they stop the events.
            events_.Subscribe(s.sink, s.id, Get32(data));
            reply(kAckOk);
            break;
        }
        case kCmdCancelCapture:
        case kCmdStartVerify:
            reply(kAckOk);
            break;
        case kCmdStartEnroll: {
            // 24 bytes enrollment number text, u8 finger 0-9, u8 flag.
            if (size < 26 || data[24] > 9) {
                reply(kAckError);
                break;
            }
            const std::string user(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), 24));
            auto it = std::find_if(state_.users.begin(), state_.users.end(),
                                   [&](const User& x) { return x.user == user; });
            if (it == state_.users.end()) {
                reply(kAckError);
                break;
            }
            // The ack is queued before the enroll events are scheduled; the events arrive later,
            // from events_.
            reply(kAckOk);
            StartEnrollLocked(s, user, data[24]);
            break;
        }
        default:
            reply(kAckUnknown);
            break;
    }
    return a;
}

// The scripted results in state_.enroll.results are used in order, one per enrollment, across all
// sessions. Past the end the result is 0, which means success, and a negative result sends
// nothing. With a delay of 2000 ms, finger events come at 500, 1000 and 1500 ms and the result at
// 2000. The sink is held weakly, so a closed session is not kept alive.
void ZkDevice::StartEnrollLocked(Session& s, const std::string& user, int finger) {
    const size_t index = enrollsStarted_++;
    const int result = index < state_.enroll.results.size() ? state_.enroll.results[index] : 0;
    if (result < 0) return;  // a terminal whose result never comes
    std::weak_ptr<EventSink> sink = s.sink;
    const int step = state_.enroll.delayMs / 4;
    // The finger is pressed three times, each with its score, then the result.
    for (int k = 1; k <= 3; ++k) {
        events_.After(step * k, [this, sink] {
            events_.Send(sink, kEvFinger, {});
            events_.Send(sink, kEvFingerScore, Bytes{100});
        });
    }
    // The result event is a u16 result and, on success, a u16 template size of 1024, a 9-byte
    // number and the finger.
    events_.After(state_.enroll.delayMs, [this, sink, user, finger, result] {
        Bytes ev;
        Put16(ev, static_cast<uint16_t>(result));
        if (result == 0) {
            // Runs later, outside Handle's lock, so it takes mu_ itself.
            std::lock_guard<std::mutex> lock(mu_);
            auto it = std::find_if(state_.users.begin(), state_.users.end(),
                                   [&](const User& x) { return x.user == user; });
            if (it != state_.users.end()) {
                if (std::find(it->fingers.begin(), it->fingers.end(), finger) == it->fingers.end())
                    it->fingers.push_back(finger);
                // A finger already on record is not added twice, and the list stays sorted.
                std::sort(it->fingers.begin(), it->fingers.end());
                SaveLocked();
            }
            // u16 template size, 9 bytes enrollment number, u8 finger.
            Put16(ev, 1024);
            uint8_t id[9] = {};
            std::memcpy(id, user.data(), std::min<size_t>(user.size(), sizeof id));
            ev.insert(ev.end(), id, id + sizeof id);
            ev.push_back(static_cast<uint8_t>(finger));
        }
        events_.Send(sink, kEvEnrollFinger, std::move(ev));
    });
}

// The event is 36 bytes: 24-byte number, verify, state, six time bytes (year as year-2000, so 2024
// gives 24), and a u32 work code.
void ZkDevice::LandPunchLocked(Punch p) {
    // 24 bytes enrollment number, verify, state, 6 bytes time, u32 work code.
    Bytes ev(24, 0);
    std::memcpy(ev.data(), p.user.data(), std::min<size_t>(p.user.size(), 24));
    ev.push_back(static_cast<uint8_t>(p.verify));
    ev.push_back(static_cast<uint8_t>(p.state));
    const int t[6] = {p.time.year - 2000, p.time.month, p.time.day, p.time.hour, p.time.minute, p.time.second};
    for (int v : t) ev.push_back(static_cast<uint8_t>(v));
    Put32(ev, static_cast<uint32_t>(p.workcode));
    state_.punches.push_back(std::move(p));
    // On disk before anyone hears of it.
    SaveLocked();
    events_.Broadcast(kEvAttLog, std::move(ev));
}

// Unlike MakePunch, a disabled terminal refuses here instead of queueing. The name "unknown" plays
// a failed match: the verify event carries 0xFFFFFFFF and no punch is made. A known user gets the
// finger and verify events and then a punch with state 0 and verify 1.
std::string ZkDevice::PlayFinger(const std::string& user) {
    std::lock_guard<std::mutex> lock(mu_);
    // A terminal a client has disabled does not read fingers.
    if (disabledBy_ != 0) return "the terminal is disabled by a client";
    Bytes verify;
    if (user == "unknown") {
        events_.Broadcast(kEvFinger, {});
        Put32(verify, 0xFFFFFFFFu);
        verify.insert(verify.end(), {1, 0, 0});
        events_.Broadcast(kEvVerify, std::move(verify));
        return "";
    }
    auto it = std::find_if(state_.users.begin(), state_.users.end(), [&](const User& x) { return x.user == user; });
    if (it == state_.users.end()) return "no user " + user + " on this terminal";
    events_.Broadcast(kEvFinger, {});
    // The user by the terminal's serial number: position in the list from 1.
    Put32(verify, static_cast<uint32_t>(it - state_.users.begin() + 1));
    verify.insert(verify.end(), {1, 0, 0});
    events_.Broadcast(kEvVerify, std::move(verify));
    Punch p;
    p.user = user;
    p.state = 0;
    p.verify = 1;
    p.time = FromSeconds(LocalNowSeconds() + state_.clockOffsetSeconds);
    LandPunchLocked(std::move(p));
    return "";
}

// The swipe event goes out for every card. A card of 0 never matches a user. The first user
// holding the card is verified and punched with verify 2.
std::string ZkDevice::PlayCard(uint32_t card) {
    std::lock_guard<std::mutex> lock(mu_);
    if (disabledBy_ != 0) return "the terminal is disabled by a client";
    Bytes ev;
    Put32(ev, card);
    events_.Broadcast(kEvCard, std::move(ev));
    auto it = std::find_if(state_.users.begin(), state_.users.end(),
                           [&](const User& x) { return card != 0 && x.card == card; });
    if (it == state_.users.end()) return "";  // an unknown card: only the swipe
    Bytes verify;
    Put32(verify, static_cast<uint32_t>(it - state_.users.begin() + 1));
    verify.insert(verify.end(), {1, 0, 0});
    events_.Broadcast(kEvVerify, std::move(verify));
    Punch p;
    p.user = it->user;
    p.state = 0;
    p.verify = 2;
    p.time = FromSeconds(LocalNowSeconds() + state_.clockOffsetSeconds);
    LandPunchLocked(std::move(p));
    return "";
}

// An open session that ends gives up a disable it holds and drops out of the link's session count.
ZkConversation::~ZkConversation() {
    if (session_.open) {
        device_.SessionEnded(session_.id);
        device_.CountSession(link_, -1);
    }
}

// An empty link applies the faults to every link. "tcp" limits them to TCP, and any other value
// limits them to UDP, so a serial link gets faults only when no link is named.
const ZkFaults& ZkConversation::FaultsOn(const ZkFaults& faults, Link link) {
    static const ZkFaults kNone;
    if (faults.link.empty()) return faults;
    const bool tcp = faults.link == "tcp";
    return (tcp && link == Link::Tcp) || (!tcp && link == Link::Udp) ? faults : kNone;
}

// Keeps the event sink across the reset, so the link's sink stays attached to the new session.
void ZkConversation::Reset() {
    if (session_.open) {
        device_.SessionEnded(session_.id);
        device_.CountSession(link_, -1);
    }
    auto sink = session_.sink;
    session_ = Session{};
    session_.sink = std::move(sink);
}

// Sleeps in steps of at most 20 ms, so a stopping simulator is not held up for the whole delay.
void ZkConversation::Delay() {
    if (faults_.delayMs <= 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(faults_.delayMs);
    while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, faults_.delayMs)));
}

void ZkConversation::PauseUs(int us) {
    if (us <= 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::microseconds>(std::chrono::microseconds(us),
                                                                       std::chrono::milliseconds(20)));
}

// Writes one packet's bytes as the pacing says: in segments with a gap
// between them on a stream, then the gap after a packet.
bool ZkConversation::Send(const Bytes& wire, const Writer& write) {
    // UDP datagrams are never split. A segment size of 0, or one at least as large as the packet,
    // sends the packet in one write.
    const size_t segment = pacing_ && link_ != Link::Udp ? pacing_->segmentBytes : 0;
    {
        // The whole packet under the session's lock: an event never lands
        // between its segments.
        std::unique_lock<std::mutex> lock;
        if (session_.sink) {
            lock = std::unique_lock<std::mutex>(session_.sink->mu);
            // A dead sink means the link is gone, and false ends the conversation.
            if (!session_.sink->alive) return false;
        }
        if (segment == 0 || segment >= wire.size()) {
            if (!write(wire.data(), wire.size())) return false;
        } else {
            for (size_t done = 0; done < wire.size(); done += segment) {
                if (done > 0) PauseUs(pacing_->segmentGapUs);
                if (!write(wire.data() + done, std::min(segment, wire.size() - done))) return false;
            }
        }
    }
    // The gap after the packet comes once the sink lock is released, so events can go out during
    // it.
    if (pacing_) PauseUs(pacing_->packetGapUs);
    return !stopping_;
}

// packetsSent counts from 1, so corruptPacket 3 spoils the third packet of the session. Stream
// links get FramePrefix before the packet. With dropAfterBytes set, only the bytes up to the limit
// are written and the link ends. With 90 sent, a limit of 100 and a 20-byte packet, 10 bytes go
// out and every later call writes nothing.
bool ZkConversation::Emit(Bytes packet, bool corrupt, bool trailingByte, const Writer& write) {
    ++session_.packetsSent;
    if (corrupt || session_.packetsSent == faults_.corruptPacket) {
        // Flips fixed bits in bytes 2 and 3 of the packet.
        packet[2] ^= 0xA5;
        packet[3] ^= 0x5A;
    }
    Bytes wire;
    if (link_ == Link::Udp) {
        wire = std::move(packet);
    } else {
        wire = FramePrefix(packet.size());
        wire.insert(wire.end(), packet.begin(), packet.end());
    }
    // Outside the frame on a stream; in the datagram, where the checksum
    // (a sum of words) does not change for a zero byte.
    if (trailingByte) wire.push_back(0);
    if (faults_.dropAfterBytes >= 0 && session_.bytesSent + static_cast<int64_t>(wire.size()) > faults_.dropAfterBytes) {
        const size_t part = static_cast<size_t>(faults_.dropAfterBytes - session_.bytesSent);
        if (part > 0) {
            std::unique_lock<std::mutex> lock;
            if (session_.sink) lock = std::unique_lock<std::mutex>(session_.sink->mu);
            write(wire.data(), part);
        }
        session_.bytesSent += static_cast<int64_t>(part);
        return false;
    }
    session_.bytesSent += static_cast<int64_t>(wire.size());
    return Send(wire, write);
}

// A terminal that trickles a transfer: the data of one CMD_DATA packet goes
// out in packets of dripBytes, dripMs apart; with dripBytes 0 it sends empty
// packets and never finishes, until the client hangs up, the simulator
// stops, or ten minutes pass.
bool ZkConversation::Drip(const Bytes& packet, const Writer& write) {
    // Each drip packet reuses the session and reply fields of the packet it splits. A 100-byte
    // payload at dripBytes 30 goes out as 30, 30, 30 and 10, then true. Drip packets pass through
    // Emit, so packet counting and the byte cutoff still apply to them.
    const uint16_t session = Get16(packet.data() + 4), reply = Get16(packet.data() + 6);
    const uint8_t* data = packet.data() + kHeaderSize;
    const size_t size = packet.size() - kHeaderSize;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    size_t done = 0;
    for (;;) {
        if (faults_.dripBytes > 0 && done >= size) return true;
        if (stopping_ || std::chrono::steady_clock::now() > giveUp) return false;
        const size_t n = std::min(static_cast<size_t>(faults_.dripBytes), size - done);
        if (!Emit(MakePayload(kCmdData, session, reply, data + done, n), false, false, write)) return false;
        done += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(faults_.dripMs));
    }
}

// Returns false to end the link and true to keep it. The order matters: damaged or unaddressed
// packets are ignored before any fault, the gone, silent and drop faults come before the delay,
// and the pacing is copied into the session before Handle reads it.
bool ZkConversation::OnPacket(const uint8_t* payload, size_t size, const Writer& write) {
    auto h = ReadHeader(payload, size);
    if (!h || !ChecksumOk(payload, size)) return true;  // a damaged request is ignored
    const uint8_t* data = payload + kHeaderSize;
    const size_t dataSize = size - kHeaderSize;
    if (link_ == Link::Serial && h->command == kCmdConnect) {
        // On a shared serial line only the addressed terminal answers.
        if (dataSize < 4 || static_cast<int64_t>(Get32(data)) != device_.MachineNumber()) return true;
    }
    // On a serial line only a session's own packets get an answer; the other
    // terminals of the line keep quiet.
    if (link_ == Link::Serial && !session_.open && h->command != kCmdConnect) return true;
    // Once the gone fault fires, the device stays gone for every later packet it receives.
    if (faults_.goneAt.count(h->command)) device_.SetGone();
    if (device_.Gone()) return false;
    if (faults_.silentAt.count(h->command)) return true;
    if (faults_.dropAt.count(h->command)) return false;
    // chunksAsked counts kCmdDataRdy requests from 1; dropAtChunk 2 ends the link on the second.
    if (h->command == kCmdDataRdy && ++session_.chunksAsked == faults_.dropAtChunk) return false;
    Delay();
    if (stopping_) return false;

    if (pacing_) {
        session_.dataPacketBytes = pacing_->dataPacketBytes;
        session_.sessionCounter = pacing_->sessionCounter;
    }
    ZkDevice::Answer a;
    if (faults_.errorAt.count(h->command)) {
        // Before any session opens there is no id to send, so 0 goes out.
        if (h->command == kCmdConnect && !session_.open) {
            a.packets.push_back(MakePayload(kAckError, 0, h->reply));
        } else {
            a.packets.push_back(MakePayload(kAckError, session_.id, h->reply));
        }
    } else {
        const bool wasOpen = session_.open;
        a = device_.Handle(session_, *h, data, dataSize, link_);
        // Counts the session once, when Handle opens it. The destructor and Reset take it away
        // again.
        if (!wasOpen && session_.open) device_.CountSession(link_, 1);
        // A terminal that takes its time over the work (erasing a large log):
        // done at once, answered late.
        if (faults_.slowAt.count(h->command)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(faults_.slowMs);
            while (!stopping_ && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The corrupt fault hits the first data packet of the answer, or the first packet when there
    // is none. The default index, one past the end, corrupts nothing.
    size_t corruptIndex = a.packets.size();
    if (faults_.corruptAt.count(h->command) && !a.packets.empty()) {
        corruptIndex = 0;
        for (size_t i = 0; i < a.packets.size(); ++i) {
            if (Get16(a.packets[i].data()) == kCmdData) {
                corruptIndex = i;
                break;
            }
        }
    }
    // Only the first packet of a connect reply gets the extra byte.
    const bool trailing = pacing_ && pacing_->connectTrailingByte && h->command == kCmdConnect;
    for (size_t i = 0; i < a.packets.size(); ++i) {
        // A dripMs of 0 or more trickles every data packet through Drip. Those packets never get
        // the corrupt fault chosen above.
        if (faults_.dripMs >= 0 && Get16(a.packets[i].data()) == kCmdData) {
            if (!Drip(a.packets[i], write)) return false;
            continue;
        }
        if (!Emit(std::move(a.packets[i]), i == corruptIndex, trailing && i == 0, write)) return false;
    }
    return !a.closeLink;
}

}  // namespace varnel::sim::zk

/*
 * Converts between the terminal's wire bytes and the simulator's values, with no shared state
 * beyond the constant kNames table that ParseCommand and CommandName both search. MakePayload
 * builds a header with a zero checksum, computes Checksum over the whole payload and patches it
 * in; ChecksumOk recomputes the same sum to check a received payload, and ReadHeader only splits
 * the fields. Times flow from text through ParseWallTime, which validates them, then to
 * EncodeTime/DecodeTime for the packed wire value, or to ToSeconds/FromSeconds for plain second
 * counts that clock offsets can be added to.
 */
#include "zk_wire.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace varnel::sim::zk {
namespace {

struct NamedCmd {
    const char* name;
    uint16_t code;
};

// Two names share each of codes 1503 and 1504, so both spellings parse. CommandName takes the
// first match, giving CMD_DATA_WRRQ and CMD_DATA_RDY. Codes absent here, such as kCmdStartEnroll,
// print as decimals, and their names do not parse.
constexpr NamedCmd kNames[] = {
    {"DB_RRQ", kCmdDbRrq},
    {"USER_WRQ", kCmdUserWrq},
    {"USERTEMP_RRQ", kCmdUserTempRrq},
    {"OPTIONS_RRQ", kCmdOptionsRrq},
    {"OPTIONS_WRQ", kCmdOptionsWrq},
    {"ATTLOG_RRQ", kCmdAttLogRrq},
    {"CLEAR_DATA", kCmdClearData},
    {"CLEAR_ATTLOG", kCmdClearAttLog},
    {"DELETE_USER", kCmdDeleteUser},
    {"DELETE_USERTEMP", kCmdDeleteUserTemp},
    {"TMP_WRITE", kCmdTmpWrite},
    {"CHECKSUM_BUFFER", kCmdChecksumBuffer},
    {"CLEAR_ADMIN", kCmdClearAdmin},
    {"GET_FREE_SIZES", kCmdGetFreeSizes},
    {"GET_TIME", kCmdGetTime},
    {"SET_TIME", kCmdSetTime},
    {"CONNECT", kCmdConnect},
    {"EXIT", kCmdExit},
    {"ENABLEDEVICE", kCmdEnableDevice},
    {"DISABLEDEVICE", kCmdDisableDevice},
    {"RESTART", kCmdRestart},
    {"POWEROFF", kCmdPowerOff},
    {"REFRESHDATA", kCmdRefreshData},
    {"REFRESHOPTION", kCmdRefreshOption},
    {"GET_VERSION", kCmdGetVersion},
    {"AUTH", kCmdAuth},
    {"PREPARE_DATA", kCmdPrepareData},
    {"DATA", kCmdData},
    {"FREE_DATA", kCmdFreeData},
    {"DATA_WRRQ", kCmdDataWrrq},
    {"PREPARE_BUFFER", kCmdDataWrrq},
    {"DATA_RDY", kCmdDataRdy},
    {"READ_BUFFER", kCmdDataRdy},
};

}  // namespace

// Example: bytes {0x01, 0x02} give h = 0x1, then 0x12, with no fold, so the result is 18. The
// final modulo keeps every result below 0xFEFFFF.
uint32_t UploadChecksum(const uint8_t* data, size_t size) {
    // Four bits in per byte; a top nibble that fills is folded back in,
    // sign-extended as the description's listing shifts it.
    uint32_t h = 0;
    for (size_t i = 0; i < size; ++i) {
        h = (h << 4) + data[i];
        const uint32_t top = h & 0xF0000000u;
        if (top) {
            // When bit 31 of top is set, the multiply yields 0xFFFFFF00 and ORs it in; otherwise
            // it yields 0. This reproduces an arithmetic right shift of a negative signed value.
            const uint32_t down = (top >> 24) | 0xFFFFFF00u * ((top >> 31) & 1u);
            h ^= down ^ top;
        }
    }
    return h % 0xFEFFFFu;
}

namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1-12 or kDays is indexed out of range. ParseWallTime checks the month earlier
// in its || chain, so it never calls this with a bad month.
int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Jan and Feb count as months 11 and 12 of the previous year, so a leap day falls at the end
    // of a shifted year. Example: 1970-01-01 gives era 4, yoe 369, doy 306, doe 135080, and 584388
    // + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

// A digit-only text is capped at five digits, so stoul cannot throw; "00012" parses as 12. Any
// other text is upper-cased, and one leading "CMD_" is dropped, so "data_rdy" gives 1504. Signs or
// spaces fall through to the name lookup and fail there.
std::optional<uint16_t> ParseCommand(const std::string& text) {
    if (text.empty()) return std::nullopt;
    if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        if (text.size() > 5) return std::nullopt;
        unsigned long v = std::stoul(text);
        if (v > 65535) return std::nullopt;
        return static_cast<uint16_t>(v);
    }
    std::string up;
    for (unsigned char c : text) up.push_back(static_cast<char>(std::toupper(c)));
    if (up.rfind("CMD_", 0) == 0) up = up.substr(4);
    for (const auto& n : kNames)
        if (up == n.name) return n.code;
    return std::nullopt;
}

std::string CommandName(uint16_t code) {
    for (const auto& n : kNames)
        if (n.code == code) return std::string("CMD_") + n.name;
    return std::to_string(code);
}

// Bytes pair into little-endian 16-bit words, and an odd last byte counts alone as a low byte.
// Example: an 8-byte header with command 1000 and everything else 0 sums to 0x03E8, and its
// complement is 0xFC17.
uint16_t Checksum(const uint8_t* payload, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i < size; i += 2) {
        if (i == 2) continue;  // the checksum field itself
        uint32_t word = payload[i];
        if (i + 1 < size) word |= static_cast<uint32_t>(payload[i + 1]) << 8;
        sum += word;
        // Fold as we go so a long payload never overflows the accumulator.
        if (sum > 0xFFFF0000u) sum = (sum & 0xFFFF) + (sum >> 16);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

// The checksum is only read, not verified; callers use ChecksumOk for that.
std::optional<Header> ReadHeader(const uint8_t* payload, size_t size) {
    if (size < kHeaderSize) return std::nullopt;
    Header h;
    h.command = Get16(payload);
    h.checksum = Get16(payload + 2);
    h.session = Get16(payload + 4);
    h.reply = Get16(payload + 6);
    return h;
}

bool ChecksumOk(const uint8_t* payload, size_t size) {
    return size >= kHeaderSize && Get16(payload + 2) == Checksum(payload, size);
}

// The zero written at bytes 2-3 reserves the field. Checksum skips that field anyway, and the
// result is stored low byte first.
Bytes MakePayload(uint16_t command, uint16_t session, uint16_t reply, const uint8_t* data, size_t size) {
    Bytes p;
    p.reserve(kHeaderSize + size);
    Put16(p, command);
    Put16(p, 0);
    Put16(p, session);
    Put16(p, reply);
    p.insert(p.end(), data, data + size);
    const uint16_t sum = Checksum(p.data(), p.size());
    p[2] = static_cast<uint8_t>(sum);
    p[3] = static_cast<uint8_t>(sum >> 8);
    return p;
}

// Gives the magic followed by the payload length as a little-endian 32-bit value, making 8 bytes,
// with the payload itself not included.
Bytes FramePrefix(size_t payloadSize) {
    Bytes b(kMagic, kMagic + 4);
    Put32(b, static_cast<uint32_t>(payloadSize));
    return b;
}

// Example: key 0, session 1, ticks 0 gives r = 0x4B5B4F53 after the swap, so out = 53 4F 00 4B.
// Byte 2 of r is dropped in favour of ticks.
void AuthBytes(uint32_t key, uint16_t session, uint8_t ticks, uint8_t out[4]) {
    // Bit order reversed by swapping ever larger groups.
    uint32_t r = key;
    r = ((r >> 1) & 0x55555555u) | ((r & 0x55555555u) << 1);
    r = ((r >> 2) & 0x33333333u) | ((r & 0x33333333u) << 2);
    r = ((r >> 4) & 0x0F0F0F0Fu) | ((r & 0x0F0F0F0Fu) << 4);
    r = ((r >> 8) & 0x00FF00FFu) | ((r & 0x00FF00FFu) << 8);
    r = (r >> 16) | (r << 16);
    r += session;
    r ^= 0x4F534B5Au;           // "ZKSO" read as a little-endian word
    r = (r >> 16) | (r << 16);  // halves swapped
    out[0] = static_cast<uint8_t>(r ^ ticks);
    out[1] = static_cast<uint8_t>((r >> 8) ^ ticks);
    out[2] = ticks;
    out[3] = static_cast<uint8_t>((r >> 24) ^ ticks);
}

uint32_t EncodeTime(const WallTime& t) {
    // Every month counts 31 days and only year % 100 is kept, so 2000-01-02 00:00:01 packs to
    // 86401, and 2100 packs like 2000.
    const uint32_t days = static_cast<uint32_t>((t.year % 100) * 12 * 31 + (t.month - 1) * 31 + t.day - 1);
    return days * 86400u + static_cast<uint32_t>((t.hour * 60 + t.minute) * 60 + t.second);
}

// Any value decodes, including dates such as Feb 31. The largest value decodes to a year in the
// 2130s.
WallTime DecodeTime(uint32_t value) {
    WallTime t;
    t.second = static_cast<int>(value % 60);
    value /= 60;
    t.minute = static_cast<int>(value % 60);
    value /= 60;
    t.hour = static_cast<int>(value % 24);
    value /= 24;
    t.day = static_cast<int>(value % 31) + 1;
    value /= 31;
    t.month = static_cast<int>(value % 12) + 1;
    value /= 12;
    t.year = static_cast<int>(value) + 2000;
    return t;
}

std::optional<WallTime> ParseWallTime(const std::string& text) {
    WallTime t;
    char tail = 0;
    // The length of exactly 19 rejects any trailing text. A sscanf count other than 6 rejects
    // short fields, and %c only matches past the sixth field.
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                    &t.second, &tail) != 6)
        return std::nullopt;
    if (t.year < 2000 || t.year > 2099 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59 || t.hour < 0 ||
        t.minute < 0 || t.second < 0)
        return std::nullopt;
    return t;
}

std::string FormatWallTime(const WallTime& t) {
    // The 40-byte buffer holds even out-of-range int fields without truncating the visible digits.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

int64_t ToSeconds(const WallTime& t) {
    return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
           (t.hour * 60 + t.minute) * 60 + t.second;
}

// Floors toward minus infinity, so -1 gives day -1 and remainder 86399, which is 1969-12-31
// 23:59:59.
WallTime FromSeconds(int64_t s) {
    int64_t days = s / 86400;
    int64_t rem = s % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil from days (inverse of DaysFromCivil).
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    WallTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (t.month <= 2));
    t.hour = static_cast<int>(rem / 3600);
    t.minute = static_cast<int>(rem / 60 % 60);
    t.second = static_cast<int>(rem % 60);
    return t;
}

int64_t LocalNowSeconds() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Local calendar fields are counted as if they were UTC. This makes them directly comparable
    // with ToSeconds of terminal times, as clockOffsetSeconds needs.
    WallTime t{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return ToSeconds(t);
}

}  // namespace varnel::sim::zk

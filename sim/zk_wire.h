#pragma once
// The ZK standalone wire format as the simulated terminal speaks it: command
// codes, the 8-byte command header with its checksum, the TCP/serial frame
// prefix, and the terminal's packed time value. Written independently of the
// client in src/sdk/zk so that the two check each other.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnel::sim::zk {

using Bytes = std::vector<uint8_t>;

// Command and reply codes (protocol facts).
enum Cmd : uint16_t {
    kCmdDbRrq = 7,
    kCmdUserWrq = 8,
    kCmdUserTempRrq = 9,
    kCmdOptionsRrq = 11,
    kCmdOptionsWrq = 12,
    kCmdAttLogRrq = 13,
    kCmdClearData = 14,
    kCmdClearAttLog = 15,
    kCmdDeleteUser = 18,
    kCmdDeleteUserTemp = 19,
    kCmdClearAdmin = 20,
    kCmdGetFreeSizes = 50,
    kCmdStartVerify = 60,
    kCmdStartEnroll = 61,
    kCmdCancelCapture = 62,
    kCmdTmpWrite = 87,
    kCmdChecksumBuffer = 119,
    kCmdGetTime = 201,
    kCmdSetTime = 202,
    kCmdRegEvent = 500,
    kCmdConnect = 1000,
    kCmdExit = 1001,
    kCmdEnableDevice = 1002,
    kCmdDisableDevice = 1003,
    kCmdRestart = 1004,
    kCmdPowerOff = 1005,
    kCmdRefreshData = 1013,
    kCmdRefreshOption = 1014,
    kCmdGetVersion = 1100,
    kCmdAuth = 1102,
    kCmdPrepareData = 1500,
    kCmdData = 1501,
    kCmdFreeData = 1502,
    kCmdDataWrrq = 1503,  // "prepare buffer": ask for a data set by its read command
    kCmdDataRdy = 1504,   // "read buffer": ask for one chunk of the prepared set

    kAckOk = 2000,
    kAckError = 2001,
    kAckData = 2002,
    kAckUnauth = 2005,
    kAckErrorData = 65531,
    kAckUnknown = 65535,
};

// Parses a command given on the simulator's command line: a decimal code or a
// name such as "CMD_DATA_RDY", "data_rdy" or "CONNECT" (case-insensitive).
std::optional<uint16_t> ParseCommand(const std::string& text);
// Name of a known code for messages; the decimal code otherwise.
std::string CommandName(uint16_t code);

constexpr uint8_t kMagic[4] = {0x50, 0x50, 0x82, 0x7d};
constexpr size_t kHeaderSize = 8;       // command, checksum, session, reply number
constexpr size_t kFramePrefixSize = 8;  // magic + 32-bit payload length (TCP, serial)
// Largest payload a terminal accepts or sends in one packet.
constexpr size_t kMaxPayload = 65535 + 8;

// The checksum a terminal answers CMD_CHECKSUM_BUFFER with over an uploaded
// buffer (docs/zk-protocol.md §15).
uint32_t UploadChecksum(const uint8_t* data, size_t size);

// Ones-complement checksum of a payload whose checksum field (bytes 2-3) is
// counted as zero.
uint16_t Checksum(const uint8_t* payload, size_t size);

struct Header {
    uint16_t command = 0;
    uint16_t checksum = 0;
    uint16_t session = 0;
    uint16_t reply = 0;
};

// Reads the header of a payload; nullopt when shorter than a header.
std::optional<Header> ReadHeader(const uint8_t* payload, size_t size);
bool ChecksumOk(const uint8_t* payload, size_t size);

// A complete payload: header (checksum filled in) followed by `data`.
Bytes MakePayload(uint16_t command, uint16_t session, uint16_t reply, const uint8_t* data, size_t size);
inline Bytes MakePayload(uint16_t command, uint16_t session, uint16_t reply, const Bytes& data = {}) {
    return MakePayload(command, session, reply, data.data(), data.size());
}
// The stream frame around a payload (TCP and serial).
Bytes FramePrefix(size_t payloadSize);

// Little-endian helpers.
inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The four bytes a client proves communication key `key` with in CMD_AUTH
// on session `session`; byte 2 carries the client's tick value `ticks`.
void AuthBytes(uint32_t key, uint16_t session, uint8_t ticks, uint8_t out[4]);

// A terminal wall-clock time.
struct WallTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    bool operator==(const WallTime&) const = default;
};

// The terminal's packed time: ((year%100)*12*31 + (month-1)*31 + day-1) days
// of 86400 seconds plus the time of day. Years 2000-2099 only.
uint32_t EncodeTime(const WallTime& t);
WallTime DecodeTime(uint32_t value);

// "YYYY-MM-DD HH:MM:SS" <-> WallTime; nullopt on a malformed or impossible text.
std::optional<WallTime> ParseWallTime(const std::string& text);
std::string FormatWallTime(const WallTime& t);

// Seconds since 1970 of a wall-clock time, read as UTC (a plain count, no zone).
int64_t ToSeconds(const WallTime& t);
WallTime FromSeconds(int64_t seconds);
// The PC's local wall-clock time now, as seconds by ToSeconds.
int64_t LocalNowSeconds();

}  // namespace varnel::sim::zk

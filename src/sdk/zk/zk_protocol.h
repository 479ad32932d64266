#pragma once
// The ZK standalone protocol as docs/zk-protocol.md fixes it: packet layout,
// checksum, TCP/serial framing, bulk-transfer reassembly and the two
// attendance record layouts. Pure functions on byte buffers, no I/O, so the
// fuzz target and the unit tests reach every parser directly.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnel::zk {

namespace cmd {
constexpr uint16_t kConnect = 1000;
constexpr uint16_t kExit = 1001;
constexpr uint16_t kEnableDevice = 1002;
constexpr uint16_t kDisableDevice = 1003;
constexpr uint16_t kRestart = 1004;
constexpr uint16_t kRefreshOption = 1014;
constexpr uint16_t kGetVersion = 1100;
constexpr uint16_t kAuth = 1102;
constexpr uint16_t kPrepareData = 1500;
constexpr uint16_t kData = 1501;
constexpr uint16_t kFreeData = 1502;
constexpr uint16_t kDataWrrq = 1503;
constexpr uint16_t kDataRdy = 1504;
constexpr uint16_t kOptionsRrq = 11;
constexpr uint16_t kOptionsWrq = 12;
constexpr uint16_t kAttLogRrq = 13;
constexpr uint16_t kClearAttLog = 15;
constexpr uint16_t kClearAdmin = 20;
constexpr uint16_t kGetFreeSizes = 50;
constexpr uint16_t kGetTime = 201;
constexpr uint16_t kSetTime = 202;
}  // namespace cmd

namespace ack {
constexpr uint16_t kOk = 2000;
constexpr uint16_t kError = 2001;
constexpr uint16_t kData = 2002;
constexpr uint16_t kRetry = 2003;
constexpr uint16_t kRepeat = 2004;
constexpr uint16_t kUnauth = 2005;
constexpr uint16_t kUnknown = 0xFFFF;
constexpr uint16_t kErrorCmd = 0xFFFD;
constexpr uint16_t kErrorInit = 0xFFFC;
constexpr uint16_t kErrorData = 0xFFFB;
}  // namespace ack

// zkLastError codes.
namespace err {
constexpr int32_t kNone = 0;
constexpr int32_t kNotConnected = -1;
constexpr int32_t kTimeout = -2;
constexpr int32_t kBadFrame = -3;
constexpr int32_t kRefused = -4;
constexpr int32_t kBadData = -5;
constexpr int32_t kTooLarge = -6;
constexpr int32_t kUnsupported = -7;
constexpr int32_t kInvalidArgument = -8;
constexpr int32_t kUnauthorized = -9;
constexpr int32_t kOpenFailed = -10;
constexpr int32_t kKeyRefused = -11;
constexpr int32_t kStopped = -12;  // a transfer ended by the operator's stop
}  // namespace err

constexpr size_t kHeaderSize = 8;
constexpr size_t kFramePrefixSize = 8;
constexpr uint32_t kMaxPacketSize = 1u << 20;
// 64 MiB of records plus the leading records-size word: the bound of a data
// set nothing narrower is known for.
constexpr uint32_t kMaxLogBuffer = (64u << 20) + 4;
// What the largest terminals of the public descriptions hold, with room to
// spare: a data set announced above what a terminal can hold is refused
// before anything is allocated. Attendance logs of ZK terminals hold 50,000
// to 200,000 records on the common models and up to about 1,000,000 on the
// largest; user tables a few thousand to 30,000-odd.
constexpr uint32_t kMaxTerminalRecords = 1000000;
constexpr uint32_t kMaxTerminalUsers = 100000;
constexpr uint32_t kStreamChunk = 65472;
constexpr uint32_t kUdpChunk = 16384;

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One's-complement checksum over a whole packet, the checksum field (bytes
// 2-3) counted as zero.
uint16_t Checksum(const uint8_t* packet, size_t size);

// A parsed packet; `data` points into the buffer it was parsed from.
struct Packet {
    uint16_t command = 0;
    uint16_t checksum = 0;
    uint16_t session = 0;
    uint16_t reply = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Appends header + data (and the TCP/serial frame prefix when `framed`) to
// `out`, checksum filled in.
void BuildPacket(std::vector<uint8_t>& out, bool framed, uint16_t command, uint16_t session,
                 uint16_t reply, const uint8_t* data, size_t size);

// 0 when `bytes` hold a packet with a valid checksum; kBadFrame otherwise.
int32_t ParsePacket(const uint8_t* bytes, size_t size, Packet& out);

// Reads the 8-byte frame prefix: 0 and the packet length, or kBadFrame.
int32_t ParseFramePrefix(const uint8_t* prefix, uint32_t& packetSize);
// True when `prefix` starts with the frame magic. A stream reader skips a few
// stray bytes before a frame (a terminal that sends a byte after its connect
// reply), but gives up on a frame whose magic is right and length wrong.
bool HasFrameMagic(const uint8_t* prefix);
// Stray bytes a stream reader skips before a frame before it gives up.
constexpr size_t kMaxStrayBytes = 16;

// The communication key as CMD_AUTH carries it: `key` scrambled with the
// session id the terminal gave in its CMD_ACK_UNAUTH answer to CMD_CONNECT,
// and a one-byte tick value the terminal reads back from byte 2.
constexpr uint8_t kAuthTicks = 50;
void MakeCommKey(uint32_t key, uint16_t session, uint8_t ticks, uint8_t out[4]);

// Local wall-clock time <-> the terminal's 32-bit time value.
uint32_t EncodeTime(int year, int month, int day, int hour, int minute, int second);
void DecodeTime(uint32_t t, int& year, int& month, int& day, int& hour, int& minute, int& second);

enum class RecordLayout { kTft40, kLcd16 };
constexpr size_t RecordSize(RecordLayout layout) { return layout == RecordLayout::kTft40 ? 40 : 16; }

struct PunchRecord {
    char text[25] = {};  // enrollment as text (TFT as stored, LCD in decimal)
    int32_t number = 0;  // enrollment as a number (-1: TFT text not a 32-bit decimal)
    uint8_t verify = 0;
    uint8_t state = 0;
    uint32_t time = 0;
    uint32_t workCode = 0;
    uint16_t reserved = 0;
};

// Decodes one record of RecordSize(layout) bytes at `rec`.
void DecodeRecord(RecordLayout layout, const uint8_t* rec, PunchRecord& out);

// Checks a whole attendance buffer (u32 records size + records). Returns 0
// with the record count (0 = empty log) or kBadData.
int32_t CheckLogBuffer(const uint8_t* buffer, size_t size, RecordLayout layout, size_t& count);

// The entry size of a data set whose entries come in one of two sizes (user
// records 28 or 72 bytes, attendance records 16 or 40), chosen from the
// bytes and the number of entries the terminal reports, which does not depend
// on how the terminal names its platform. The name decides (`largeByName`)
// only where the count is missing (0) or does not match and both sizes divide
// the bytes. 0 when neither size fits.
size_t ChooseEntrySize(size_t bytes, uint32_t count, size_t small, size_t large, bool largeByName);

// The largest data set (u32 size word and entries of `entrySize` bytes) a
// terminal reporting `count` entries held and room for `capacity` can send:
// the larger of the two, at most `hardMax` entries; `hardMax` when it
// reports neither.
uint32_t DataSetLimit(uint32_t count, uint32_t capacity, uint32_t hardMax, size_t entrySize);

// The answer to CMD_DATA_WRRQ: either the size of a buffer to fetch in chunks
// or the whole buffer inline. Returns 0 or an error code.
struct BulkAnnouncement {
    bool inlineData = false;
    uint32_t total = 0;
    const uint8_t* data = nullptr;  // inline only
};
int32_t ParseBulkAnnouncement(const Packet& reply, uint32_t limit, BulkAnnouncement& out);

// Error code for a reply code other than CMD_ACK_OK.
int32_t ErrorForReply(uint16_t code);

// Collects one chunk asked for with CMD_DATA_RDY: CMD_PREPARE_DATA with the
// chunk's length, CMD_DATA packets exactly filling it, then CMD_ACK_OK.
class ChunkAssembler {
public:
    enum class Step { kMore, kDone, kFailed };
    // `replyNo`: the reply number of the CMD_DATA_RDY that asked for it.
    void Start(uint8_t* dest, uint32_t expected, uint16_t replyNo);
    // Whether `p` belongs to this chunk's exchange. Terminals put a packet counter in the session field of their
    // data packets, so the session is not looked at: CMD_PREPARE_DATA is taken
    // by its place (first), CMD_DATA by its place and, when the terminal kept
    // our reply number in CMD_PREPARE_DATA, by that number too; any other
    // packet only with our reply number (or, from a terminal that does not
    // keep it, the CMD_ACK_OK after the last byte carrying the number its
    // CMD_PREPARE_DATA carried).
    bool Accepts(const Packet& p) const;
    Step Feed(const Packet& p);
    int32_t error() const { return error_; }
    uint32_t received() const { return got_; }

private:
    Step Fail(int32_t code);
    uint8_t* dest_ = nullptr;
    uint32_t expected_ = 0;
    uint32_t got_ = 0;
    bool prepared_ = false;
    uint16_t replyNo_ = 0;
    bool keepsReply_ = true;
    uint16_t preparedReply_ = 0;
    int32_t error_ = 0;
};

// "Name=Value" option reply: the value (cut at the first NUL, at most 255
// bytes) when the name matches; false otherwise.
bool ParseOptionReply(const Packet& reply, const std::string& name, std::string& value);

// A decimal 32-bit value ("-12", "300"); false for anything else.
bool ParseInt32(const std::string& text, int32_t& value);

}  // namespace varnel::zk

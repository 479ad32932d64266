#pragma once
// The framing between our stand-in BS_ library and the Suprema simulator.
// Both ends are ours; docs/suprema-standin.md describes it for anyone
// writing a third.
//
// Every message is a 12-byte header and a body:
//   bytes 0-3  magic "VBS1"
//   byte  4    operation (Op below)
//   byte  5    0 = request, 1 = reply
//   bytes 6-7  zero
//   bytes 8-11 body length, unsigned little-endian
// Integers in bodies are 32-bit little-endian. A reply body starts with the
// signed result code (0 = success); the rest is present only on success.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace varnel::bswire {

inline constexpr char kMagic[4] = {'V', 'B', 'S', '1'};
inline constexpr size_t kHeaderSize = 12;
inline constexpr uint8_t kRequest = 0;
inline constexpr uint8_t kReply = 1;
inline constexpr size_t kRecordSize = 24;
inline constexpr int32_t kBatchLimit = 21845;
inline constexpr uint32_t kProtocolVersion = 1;
// No request body is larger than this; no reply larger than a full batch.
inline constexpr uint32_t kMaxRequestBody = 64;
inline constexpr uint32_t kMaxReplyBody = 8 + kBatchLimit * kRecordSize;

enum class Op : uint8_t {
    Hello = 1,         // BS_OpenSocket:    -> result, version
    GetDeviceId = 2,   // BS_GetDeviceID:   -> result, id, type
    SetDeviceId = 3,   // BS_SetDeviceID:   id, type -> result
    ReadLog = 4,       // BS_ReadLogEx:     start, end -> result, count, records
    ReadNextLog = 5,   // BS_ReadNextLogEx: start, end -> result, count, records
    DeleteAllLog = 6,  // BS_DeleteAllLog:  count -> result, deleted
    SetTime = 7,       // BS_SetTime:       local seconds -> result
    Close = 8,         // BS_CloseSocket:   -> result
};

inline bool KnownOp(uint8_t op) { return op >= 1 && op <= 8; }

// The BS_ function each operation serves (fault options name them).
inline const char* OpFunction(Op op) {
    switch (op) {
        case Op::Hello: return "BS_OpenSocket";
        case Op::GetDeviceId: return "BS_GetDeviceID";
        case Op::SetDeviceId: return "BS_SetDeviceID";
        case Op::ReadLog: return "BS_ReadLogEx";
        case Op::ReadNextLog: return "BS_ReadNextLogEx";
        case Op::DeleteAllLog: return "BS_DeleteAllLog";
        case Op::SetTime: return "BS_SetTime";
        case Op::Close: return "BS_CloseSocket";
    }
    return "";
}

inline void PutI32(std::string& out, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    char b[4] = {static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                 static_cast<char>((u >> 16) & 0xff), static_cast<char>((u >> 24) & 0xff)};
    out.append(b, 4);
}

inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }

inline std::string Header(Op op, uint8_t direction, uint32_t bodyLength) {
    std::string h(kMagic, 4);
    h.push_back(static_cast<char>(op));
    h.push_back(static_cast<char>(direction));
    h.push_back('\0');
    h.push_back('\0');
    PutI32(h, static_cast<int32_t>(bodyLength));
    return h;
}

struct ParsedHeader {
    uint8_t op = 0;
    uint8_t direction = 0;
    uint32_t bodyLength = 0;
};

// False when the bytes are not one of our headers.
inline bool ParseHeader(const uint8_t* p, ParsedHeader& h) {
    if (std::memcmp(p, kMagic, 4) != 0 || p[6] != 0 || p[7] != 0) return false;
    h.op = p[4];
    h.direction = p[5];
    h.bodyLength = GetU32(p + 8);
    return KnownOp(h.op) && (h.direction == kRequest || h.direction == kReply);
}

}  // namespace varnel::bswire

#pragma once
// The nine BS_ functions of a Suprema library, loaded at run time: the
// maker's library when config key SupremaSdk names it, else our stand-in
// (libvarnel_bs_standin.so beside the program).
#include <cstdint>
#include <cstring>
#include <string>

namespace varnel::suprema {

// One read delivers at most this many records.
inline constexpr int32_t kBatchLimit = 21845;

// The 24-byte extended log record, as the program reads it.
struct BsLogRecord {
    uint8_t bytes[24];
    uint8_t EventCode() const { return bytes[0]; }
    int16_t TnaEvent() const { int16_t v; std::memcpy(&v, bytes + 2, 2); return v; }
    int32_t EventTime() const { int32_t v; std::memcpy(&v, bytes + 4, 4); return v; }
    int32_t UserId() const { int32_t v; std::memcpy(&v, bytes + 8, 4); return v; }
};
static_assert(sizeof(BsLogRecord) == 24);

// The C signatures every BS_ library exports (written from how the program
// calls them). All integers are 32-bit; 0 is success.
extern "C" {
using BS_InitSDK_t = int32_t (*)();
using BS_OpenSocket_t = int32_t (*)(const char* ip, int32_t port, int32_t* handle);
using BS_GetDeviceID_t = int32_t (*)(int32_t handle, int32_t* deviceId, int32_t* deviceType);
using BS_SetDeviceID_t = int32_t (*)(int32_t handle, int32_t deviceId, int32_t deviceType);
using BS_ReadLogEx_t = int32_t (*)(int32_t handle, int32_t startTime, int32_t endTime, int32_t* count,
                                   void* records);
using BS_ReadNextLogEx_t = int32_t (*)(int32_t handle, int32_t startTime, int32_t endTime, int32_t* count,
                                       void* records);
using BS_DeleteAllLog_t = int32_t (*)(int32_t handle, int32_t count, int32_t* deleted);
using BS_SetTime_t = int32_t (*)(int32_t handle, int32_t localSeconds);
using BS_CloseSocket_t = int32_t (*)(int32_t handle);
}

// The loaded library. Every call on a library that failed to load returns a
// non-zero code (and fills nothing); the failure is reported once.
class BsSdk {
public:
    int32_t BS_InitSDK();
    int32_t BS_OpenSocket(const std::string& ip, int32_t port, int32_t& handle);
    int32_t BS_GetDeviceID(int32_t handle, int32_t& deviceId, int32_t& deviceType);
    int32_t BS_SetDeviceID(int32_t handle, int32_t deviceId, int32_t deviceType);
    int32_t BS_ReadLogEx(int32_t handle, int32_t startTime, int32_t endTime, int32_t& count, BsLogRecord* records);
    int32_t BS_ReadNextLogEx(int32_t handle, int32_t startTime, int32_t endTime, int32_t& count,
                             BsLogRecord* records);
    int32_t BS_DeleteAllLog(int32_t handle, int32_t count, int32_t& deleted);
    int32_t BS_SetTime(int32_t handle, int32_t localSeconds);
    int32_t BS_CloseSocket(int32_t handle);

    // Loads (once) the library the configuration names; false when it
    // cannot be opened or lacks a function. Tests may Reset() and reload.
    bool EnsureLoaded();
    void Reset();
};

BsSdk& Bs();

// The program-wide Suprema connection.
struct SupremaConnection {
    int32_t handle = 0;
    int32_t deviceId = 0;
    int32_t deviceType = 0;
    int32_t lastResult = 0;
};
SupremaConnection& Suprema();

}  // namespace varnel::suprema

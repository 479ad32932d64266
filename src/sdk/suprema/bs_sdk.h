#pragma once
// The nine BS_ functions of a Suprema library, loaded at run time: the
// maker's library when config key SupremaSdk names it, else our stand-in
// (libvarnel_bs_standin.so beside the program).
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace varnel::suprema {

// One read delivers at most this many records.
inline constexpr int32_t kBatchLimit = 21845;

// Results of our own, beside the library's codes: no library is loaded (it
// could not be opened or lacks a function), or a read reported a record
// count outside 0..kBatchLimit.
inline constexpr int32_t kNoLibrary = -1000;
inline constexpr int32_t kBadCount = -1001;

// File name of our stand-in library, looked for beside the executable.
inline constexpr const char* kStandInLibrary = "libvarnel_bs_standin.so";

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
// There is one Suprema connection at a time: opening a new one closes the
// one still open, so connections nobody closes do not pile up.
// An ip of the form "host:port" is passed on as host and port. The record
// arrays of the two reads must have room for kBatchLimit records; a failed
// read leaves count at 0.
class BsSdk {
public:
    BsSdk() = default;
    ~BsSdk();
    BsSdk(const BsSdk&) = delete;
    BsSdk& operator=(const BsSdk&) = delete;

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

    // The library EnsureLoaded opens: [Config] SupremaSdk of config.ini in
    // the application folder when set, else the stand-in beside the
    // executable.
    static std::string LibraryPath();

private:
    bool LoadLocked();
    void UnloadLocked();

    std::mutex mutex_;
    bool tried_ = false;
    bool haveOpen_ = false;
    int32_t openHandle_ = 0;
    void* library_ = nullptr;
    BS_InitSDK_t init_ = nullptr;
    BS_OpenSocket_t open_ = nullptr;
    BS_GetDeviceID_t getId_ = nullptr;
    BS_SetDeviceID_t setId_ = nullptr;
    BS_ReadLogEx_t read_ = nullptr;
    BS_ReadNextLogEx_t readNext_ = nullptr;
    BS_DeleteAllLog_t deleteAll_ = nullptr;
    BS_SetTime_t setTime_ = nullptr;
    BS_CloseSocket_t close_ = nullptr;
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

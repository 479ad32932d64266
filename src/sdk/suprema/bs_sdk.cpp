#include "sdk/suprema/bs_sdk.h"

#include <dlfcn.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "sdk/suprema/sdk_setting.h"

namespace varnel::suprema {

namespace {

// A failure to load is told once; a log that cannot be written must not
// turn it into a second failure.
void Report(const std::string& message) {
    try {
        ShowStatus(message);
    } catch (const std::exception&) {
    }
}

// Splits "host:port"; a text without a port, or an IPv6 literal, stands.
void SplitAddress(const std::string& ip, int32_t port, std::string& host, int32_t& portOut) {
    host = ip;
    portOut = port;
    auto colon = ip.rfind(':');
    if (colon == std::string::npos || ip.find(':') != colon) return;
    const std::string digits = ip.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return;
    const int32_t p = std::stoi(digits);
    if (p <= 0 || p > 65535) return;
    host = ip.substr(0, colon);
    portOut = p;
}

}  // namespace

// The library stays mapped until the process ends: code running during exit
// (another static's destructor) may still call into it.
BsSdk::~BsSdk() = default;

std::string BsSdk::LibraryPath() {
    std::string configured = ConfiguredSupremaLibrary(AppFolder() + "config.ini");
    if (configured.empty()) {
        // Beside the program in a build tree; in the private library folder
        // once installed.
        const std::string beside = ExecutableFolder() + kStandInLibrary;
        if (::access(beside.c_str(), F_OK) == 0) return beside;
        return ExecutableFolder() + VARNEL_PKGLIB_FROM_BINDIR "/" + kStandInLibrary;
    }
    // A bare file name is looked for in the application folder first, then
    // where the system keeps its libraries.
    if (configured.find('/') == std::string::npos) {
        const std::string local = AppFolder() + configured;
        if (::access(local.c_str(), F_OK) == 0) return local;
    }
    return configured;
}

bool BsSdk::EnsureLoaded() {
    std::lock_guard lock(mutex_);
    if (library_) return true;
    if (tried_) return false;
    tried_ = true;
    return LoadLocked();
}

void BsSdk::Reset() {
    std::lock_guard lock(mutex_);
    UnloadLocked();
    tried_ = false;
}

void BsSdk::UnloadLocked() {
    if (library_ && haveOpen_) close_(openHandle_);
    haveOpen_ = false;
    if (library_) ::dlclose(library_);
    library_ = nullptr;
    init_ = nullptr;
    open_ = nullptr;
    getId_ = nullptr;
    setId_ = nullptr;
    read_ = nullptr;
    readNext_ = nullptr;
    deleteAll_ = nullptr;
    setTime_ = nullptr;
    close_ = nullptr;
}

bool BsSdk::LoadLocked() {
    const std::string path = LibraryPath();
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = ::dlerror();
        Report("Suprema library cannot be opened: " + path + (why ? std::string(" (") + why + ")" : std::string()) +
               ". Suprema terminals cannot be reached.");
        return false;
    }
    bool complete = true;
    auto resolve = [&](const char* name, auto& slot) {
        void* sym = ::dlsym(lib, name);
        if (!sym) {
            if (complete) {
                Report("Suprema library " + path + " lacks the function " + name +
                       ". Suprema terminals cannot be reached.");
            }
            complete = false;
            return;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
    };
    resolve("BS_InitSDK", init_);
    resolve("BS_OpenSocket", open_);
    resolve("BS_GetDeviceID", getId_);
    resolve("BS_SetDeviceID", setId_);
    resolve("BS_ReadLogEx", read_);
    resolve("BS_ReadNextLogEx", readNext_);
    resolve("BS_DeleteAllLog", deleteAll_);
    resolve("BS_SetTime", setTime_);
    resolve("BS_CloseSocket", close_);
    library_ = lib;
    if (!complete) {
        UnloadLocked();
        return false;
    }
    return true;
}

int32_t BsSdk::BS_InitSDK() {
    if (!EnsureLoaded()) return kNoLibrary;
    return init_();
}

int32_t BsSdk::BS_OpenSocket(const std::string& ip, int32_t port, int32_t& handle) {
    if (!EnsureLoaded()) return kNoLibrary;
    std::string host;
    int32_t p = port;
    SplitAddress(ip, port, host, p);
    if (haveOpen_) {
        // The previous session ends here, as the next connection replaces it.
        haveOpen_ = false;
        close_(openHandle_);
    }
    const int32_t r = open_(host.c_str(), p, &handle);
    if (r == 0) {
        haveOpen_ = true;
        openHandle_ = handle;
    }
    return r;
}

int32_t BsSdk::BS_GetDeviceID(int32_t handle, int32_t& deviceId, int32_t& deviceType) {
    if (!EnsureLoaded()) return kNoLibrary;
    return getId_(handle, &deviceId, &deviceType);
}

int32_t BsSdk::BS_SetDeviceID(int32_t handle, int32_t deviceId, int32_t deviceType) {
    if (!EnsureLoaded()) return kNoLibrary;
    return setId_(handle, deviceId, deviceType);
}

namespace {
// A failed read delivers nothing, and a count the array cannot hold is
// refused rather than believed.
int32_t CheckedRead(int32_t result, int32_t& count) {
    if (result != 0) {
        count = 0;
        return result;
    }
    if (count < 0 || count > kBatchLimit) {
        count = 0;
        return kBadCount;
    }
    return 0;
}
}  // namespace

int32_t BsSdk::BS_ReadLogEx(int32_t handle, int32_t startTime, int32_t endTime, int32_t& count,
                            BsLogRecord* records) {
    count = 0;
    if (!EnsureLoaded()) return kNoLibrary;
    return CheckedRead(read_(handle, startTime, endTime, &count, records), count);
}

int32_t BsSdk::BS_ReadNextLogEx(int32_t handle, int32_t startTime, int32_t endTime, int32_t& count,
                                BsLogRecord* records) {
    count = 0;
    if (!EnsureLoaded()) return kNoLibrary;
    return CheckedRead(readNext_(handle, startTime, endTime, &count, records), count);
}

int32_t BsSdk::BS_DeleteAllLog(int32_t handle, int32_t count, int32_t& deleted) {
    deleted = 0;
    if (!EnsureLoaded()) return kNoLibrary;
    return deleteAll_(handle, count, &deleted);
}

int32_t BsSdk::BS_SetTime(int32_t handle, int32_t localSeconds) {
    if (!EnsureLoaded()) return kNoLibrary;
    return setTime_(handle, localSeconds);
}

int32_t BsSdk::BS_CloseSocket(int32_t handle) {
    if (!EnsureLoaded()) return kNoLibrary;
    if (haveOpen_ && handle == openHandle_) haveOpen_ = false;
    return close_(handle);
}

BsSdk& Bs() {
    static BsSdk sdk;
    return sdk;
}

SupremaConnection& Suprema() {
    static SupremaConnection connection;
    return connection;
}

}  // namespace varnel::suprema

#pragma once
// One download or import at a time per application folder: an advisory lock
// on a file there, which the kernel releases when the process ends however it
// ends. The window's download, "/AUTO" and the USB import all take it.
#include <string>

namespace varnel {

class RunLock {
public:
    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock of `appFolder`, waiting up to `waitSeconds` for another
    // run to end (yielding to the window meanwhile). False (with `error`)
    // when it is still held then, or the lock file cannot be opened.
    bool Acquire(const std::string& appFolder, int waitSeconds, std::string& error);
    void Release();
    bool Held() const { return fd_ >= 0; }

    static constexpr const char* kFileName = "download.lock";

private:
    int fd_ = -1;
};

// Seconds a run waits for the lock: [Config] RunLockWaitSeconds of
// config.ini (0-86400), else 300.
int RunLockWaitSeconds();

// Takes the application folder's run lock for a run, with the operator told
// when it must wait; on failure shows the message box and the log line and
// returns false.
bool AcquireRunLock(RunLock& lock);

}  // namespace varnel

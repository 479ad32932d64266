/*
 * Makes sure only one download or import runs in an application folder at a time by holding an
 * exclusive flock on a lock file there. Acquire polls without blocking until a deadline, so it can
 * notice a stop request, show a status message once and yield to the operator. AcquireRunLock
 * takes the wait from the configuration and shows the failure message unless the run was stopped.
 * The lock lasts as long as the descriptor kept in fd_, which Release or the destructor closes.
 */
#include "records/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "app/config.h"
#include "app/errors.h"
#include "app/operator.h"
#include "app/private_files.h"
#include "app/run_stop.h"

namespace varnel {

namespace {
constexpr int kDefaultWaitSeconds = 300;
}

RunLock::~RunLock() { Release(); }

void RunLock::Release() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
    fd_ = -1;
}

bool RunLock::Acquire(const std::string& appFolder, int waitSeconds, std::string& error) {
    // Drops any lock this object already holds, so a failed retry leaves it holding none.
    Release();
    const std::string path = appFolder + kFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Uses a steady clock, so changes to the wall clock cannot shorten or stretch the wait. With a
    // wait of 0, the lock is tried once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    bool told = false;
    for (;;) {
        // Non-blocking, so the loop keeps control between attempts.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return true;
        }
        // EWOULDBLOCK means another process holds the lock and EINTR is retried; any other error
        // ends the attempt at once.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = "cannot lock " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        if (StopRequested()) {
            ::close(fd);
            error = "stopped while waiting for another download or import in " + appFolder;
            return false;
        }
        if (!told) {
            told = true;
            // The status is shown only once, and any ProcessingError from showing it is ignored so
            // it cannot fail the wait.
            try {
                ShowStatus("ממתין לסיום הורדה אחרת בתיקיית התוכנה.....");  // waiting for another download to end
            } catch (const ProcessingError&) {
            }
        }
        TheOperator().Yield();
        // Polls about ten times a second, yielding to the operator between attempts.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
    error = "Another download or import is running in " + appFolder + " (it holds " + path +
            "); nothing was done. Try again when it has ended.";
    return false;
}

int RunLockWaitSeconds() {
    // A day at most: longer than that, the other run is not coming back.
    const long long seconds = ConfigWholeNumber("RunLockWaitSeconds", 0, 99999, kDefaultWaitSeconds);
    // The configuration allows up to 99999 seconds; the value is capped at a day, so 90000 becomes
    // 86400.
    return static_cast<int>(seconds > 86400 ? 86400 : seconds);
}

bool AcquireRunLock(RunLock& lock) {
    std::string error;
    if (lock.Acquire(AppFolder(), RunLockWaitSeconds(), error)) return true;
    // A stop shows no message box.
    if (StopRequested()) return false;  // the run says it was stopped
    // varnel-cli's operator writes the box to log.txt too.
    TheOperator().Message(MessageBoxSpec{error});
    return false;
}

}  // namespace varnel

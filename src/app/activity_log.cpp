#include "app/activity_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "app/app_folder.h"
#include "app/errors.h"
#include "app/operator.h"
#include "app/private_files.h"

namespace varnel {

namespace {
std::string Stamp(const char* fmt) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    size_t n = std::strftime(buf, sizeof buf, fmt, &local);
    return std::string(buf, n);
}
}  // namespace

void WriteLog(const std::string& message) {
    const std::string path = AppFolder() + "log.txt";
    std::string line = Stamp("%d/%m/%Y %H:%M:%S") + ": " + message + "\r\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) throw ProcessingError(ProcessingError::kFileError, "cannot open " + path);
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            throw ProcessingError(ProcessingError::kFileError, "cannot write " + path);
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    ::close(fd);
}

void ShowStatus(const std::string& message) {
    TheOperator().StatusLine(Stamp("%H:%M:%S") + ": " + message);
    WriteLog(message);
}

}  // namespace varnel

#include "records/buffered_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/errors.h"
#include "app/private_files.h"

namespace varnel {

namespace {
constexpr size_t kBufferSize = 1 << 16;

void WriteAll(int fd, const char* p, size_t n, const std::string& path) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw ProcessingError(ProcessingError::kFileError,
                                  "write " + path + ": " + std::strerror(errno));
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}
}  // namespace

BufferedFile::~BufferedFile() {
    if (fd_ >= 0) {
        try {
            Flush();
        } catch (...) {
        }
        ::close(fd_);
    }
}

bool BufferedFile::Open(const std::string& path, int flags) {
    if (fd_ >= 0) Close();
    fd_ = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (fd_ < 0) return false;
    path_ = path;
    buf_.resize(kBufferSize);
    len_ = 0;
    return true;
}

bool BufferedFile::OpenAppend(const std::string& path) { return Open(path, O_APPEND); }

bool BufferedFile::OpenTruncate(const std::string& path) { return Open(path, O_TRUNC); }

void BufferedFile::Write(std::string_view bytes) {
    if (fd_ < 0) throw ProcessingError(ProcessingError::kFileError, "write to a closed file");
    if (len_ + bytes.size() > kBufferSize) {
        Flush();
        if (bytes.size() >= kBufferSize) {
            WriteAll(fd_, bytes.data(), bytes.size(), path_);
            return;
        }
    }
    std::memcpy(buf_.data() + len_, bytes.data(), bytes.size());
    len_ += bytes.size();
}

char* BufferedFile::Reserve(size_t n) {
    if (fd_ < 0) throw ProcessingError(ProcessingError::kFileError, "write to a closed file");
    if (len_ + n > kBufferSize) Flush();
    return buf_.data() + len_;
}

void BufferedFile::Flush() {
    if (fd_ < 0 || len_ == 0) return;
    // Drop the buffered bytes even when the write fails, so a retry cannot double them.
    const size_t n = len_;
    len_ = 0;
    WriteAll(fd_, buf_.data(), n, path_);
}

void BufferedFile::Sync() {
    Flush();
    if (fd_ >= 0 && ::fsync(fd_) != 0)
        throw ProcessingError(ProcessingError::kFileError, "fsync " + path_ + ": " + std::strerror(errno));
}

void BufferedFile::Abandon() {
    len_ = 0;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void BufferedFile::Close() {
    if (fd_ < 0) return;
    int fd = fd_;
    try {
        Flush();
    } catch (...) {
        ::close(fd);
        fd_ = -1;
        throw;
    }
    fd_ = -1;
    if (::close(fd) != 0)
        throw ProcessingError(ProcessingError::kFileError, "close " + path_ + ": " + std::strerror(errno));
}

}  // namespace varnel

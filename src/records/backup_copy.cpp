#include "records/backup_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/errors.h"
#include "app/private_files.h"

namespace varnel {

[[noreturn]] void FileError(const std::string& what, const std::string& path) {
    throw ProcessingError(ProcessingError::kFileError, what + " " + path + ": " + std::strerror(errno));
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A new or renamed file is durable only once its folder entry is.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) FileError("open folder", folder);
    if (::fsync(fd) != 0 && errno != EINVAL) {
        int e = errno;
        ::close(fd);
        errno = e;
        FileError("fsync folder", folder);
    }
    ::close(fd);
}

std::string BackupStamp(long long t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%y%m%d-%H%M", &tm);
    return b;
}

namespace {

void WriteAll(int fd, const char* p, size_t n, const std::string& path) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            FileError("write", path);
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Copies the rest of `in` to `out`: in the kernel when the file system can,
// else through a buffer.
void CopyContents(int in, const std::string& from, int out, const std::string& to) {
    bool kernelCopy = true;
    for (;;) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        if (n > 0) continue;
        if (n == 0) return;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            kernelCopy = false;
            break;
        }
        FileError("copy to", to);
    }
    if (kernelCopy) return;
    // Nothing was copied yet when the kernel refuses on its first call.
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            FileError("read", from);
        }
        if (n == 0) return;
        WriteAll(out, buf.data(), static_cast<size_t>(n), to);
    }
}

}  // namespace

namespace {

void CopyThroughTemporary(const std::string& from, const std::string& to, bool sync) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) FileError("open", from);
    const std::string tmp = to + ".tmp" + std::to_string(::getpid());
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (out < 0) {
        int e = errno;
        ::close(in);
        errno = e;
        FileError("create", tmp);
    }
    KeepModeForReplacing(out, to);
    try {
        CopyContents(in, from, out, tmp);
        if (sync && ::fsync(out) != 0) FileError("fsync", tmp);
    } catch (...) {
        ::close(in);
        ::close(out);
        ::unlink(tmp.c_str());
        throw;
    }
    ::close(in);
    if (::close(out) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        FileError("close", tmp);
    }
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        FileError("rename to", to);
    }
    if (sync) SyncFolder(FolderOf(to));
}

}  // namespace

void QuickCopy(const std::string& from, const std::string& to) { CopyThroughTemporary(from, to, false); }

void SyncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) FileError("open", path);
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        FileError("fsync", path);
    }
    ::close(fd);
}

void DurableCopy(const std::string& from, const std::string& to) { CopyThroughTemporary(from, to, true); }

}  // namespace varnel

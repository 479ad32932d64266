#include "records/backup_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/errors.h"
#include "records/buffered_file.h"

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

void DurableCopy(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) FileError("open", from);
    const std::string tmp = to + ".tmp" + std::to_string(::getpid());
    BufferedFile out;
    if (!out.OpenTruncate(tmp)) {
        int e = errno;
        ::close(in);
        errno = e;
        FileError("create", tmp);
    }
    std::vector<char> buf(1 << 20);
    try {
        for (;;) {
            ssize_t n = ::read(in, buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                FileError("read", from);
            }
            if (n == 0) break;
            out.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
        }
        out.Sync();
        out.Close();
    } catch (...) {
        ::close(in);
        ::unlink(tmp.c_str());
        throw;
    }
    ::close(in);
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        FileError("rename to", to);
    }
    SyncFolder(FolderOf(to));
}

}  // namespace varnel

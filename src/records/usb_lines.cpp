#include "records/usb_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/errors.h"

namespace varnel {

namespace {
// Room for a whole longest line plus a large read, so a normal line never
// straddles a refill more than once.
constexpr size_t kReadSize = 256 * 1024;
constexpr size_t kBufferSize = kMaxUsbLine + kReadSize;

std::string_view Sub(std::string_view s, size_t pos, size_t n) {
    if (pos >= s.size()) return {};
    return s.substr(pos, n);
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::string_view DropCr(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
}
}  // namespace

LineReader::LineReader() = default;

LineReader::~LineReader() { Close(); }

bool LineReader::Open(const std::string& path) {
    Close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    path_ = path;
    buf_.resize(kBufferSize);
    begin_ = end_ = 0;
    eof_ = false;
    return true;
}

void LineReader::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Moves the unread bytes to the front and reads more after them. False when
// nothing more could be read (end of file).
bool LineReader::Fill() {
    if (eof_) return false;
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ < buf_.size()) {
        ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ProcessingError(ProcessingError::kFileError,
                                  "read " + path_ + ": " + std::strerror(errno));
        }
        if (n == 0) {
            eof_ = true;
            break;
        }
        end_ += static_cast<size_t>(n);
        return true;
    }
    return end_ > begin_;
}

bool LineReader::Next(std::string_view& line, bool& overlong) {
    overlong = false;
    if (fd_ < 0) return false;
    size_t scanned = 0;  // bytes after begin_ already known to hold no LF
    for (;;) {
        const char* start = buf_.data() + begin_;
        const size_t avail = end_ - begin_;
        if (const void* nl = std::memchr(start + scanned, '\n', avail - scanned)) {
            size_t len = static_cast<size_t>(static_cast<const char*>(nl) - start);
            line = DropCr(std::string_view(start, len));
            begin_ += len + 1;
            if (line.size() > kMaxUsbLine) {
                long_.assign(line.substr(0, kMaxUsbLine));
                line = long_;
                overlong = true;
            }
            return true;
        }
        scanned = avail;
        if (avail > kMaxUsbLine) {
            // Keep the head, then drop everything up to the line's end.
            long_.assign(start, kMaxUsbLine);
            begin_ = end_;
            for (;;) {
                if (!Fill()) break;
                const char* s = buf_.data() + begin_;
                if (const void* nl = std::memchr(s, '\n', end_ - begin_)) {
                    begin_ += static_cast<size_t>(static_cast<const char*>(nl) - s) + 1;
                    break;
                }
                begin_ = end_;
            }
            line = long_;
            overlong = true;
            return true;
        }
        if (!Fill()) {
            if (avail == 0) return false;
            // The last line has no line end.
            line = DropCr(std::string_view(buf_.data() + begin_, end_ - begin_));
            begin_ = end_;
            return true;
        }
    }
}

bool IsUsbRecordLine(std::string_view line) {
    if (line.size() <= 1) return false;
    return line.find("SN") == std::string_view::npos && line.find("CHECKSUM") == std::string_view::npos;
}

std::optional<std::string_view> LineStamp(std::string_view line, int userIdLen) {
    const long start = static_cast<long>(userIdLen) + 4;  // 1-based
    if (start < 1) return std::nullopt;
    return Sub(line, static_cast<size_t>(start - 1), 5);
}

bool IsSafeStamp(std::string_view stamp) {
    for (unsigned char c : stamp) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    }
    return stamp.find("..") == std::string_view::npos;
}

std::optional<UsbRecord> CutUsbRecord(std::string_view line, int userIdLen) {
    if (userIdLen < 0) return std::nullopt;
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;

    // Tab fields 3, 4 and 6 (1-based); only their first characters matter.
    std::string_view field[6];
    size_t start = 0;
    int n = 0;
    for (; n < 5; ++n) {
        const void* t = std::memchr(line.data() + start, '\t', line.size() - start);
        if (!t) return std::nullopt;
        const size_t at = static_cast<size_t>(static_cast<const char*>(t) - line.data());
        field[n] = line.substr(start, at - start);
        start = at + 1;
    }
    field[5] = line.substr(start);  // up to the next tab; only its first character is read
    if (!field[5].empty() && field[5][0] == '\t') field[5] = {};

    UsbRecord r;
    r.enrollment = TrimBlanks(line.substr(0, static_cast<size_t>(userIdLen)));

    const std::string_view stamp = Sub(line, tab + 1, 19);
    r.year = Sub(stamp, 0, 4);
    r.month = Sub(stamp, 5, 2);
    r.day = Sub(stamp, 8, 2);
    r.hour = Sub(stamp, 11, 2);
    r.minute = Sub(stamp, 14, 2);
    r.second = Sub(stamp, 17, 2);

    r.terminal[0] = '0';
    r.terminal[1] = '0';
    r.terminal[2] = field[2].empty() ? '0' : field[2][0];

    if (field[3].empty() || field[3][0] < '0' || field[3][0] > '9') return std::nullopt;
    r.state = field[3][0] - '0';

    r.workCode = field[5].substr(0, 1);
    r.machine = TrimBlanks(field[2]);
    r.verify = TrimBlanks(field[4]);
    return r;
}

}  // namespace varnel

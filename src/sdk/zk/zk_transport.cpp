#include "sdk/zk/zk_transport.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace varnel::zk {

namespace {

// Milliseconds left until `deadline`, never negative.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 600000 ? 600000 : static_cast<int>(left);
}

// 1 readable, 0 deadline passed, -1 error, -2 interrupted by `stop`.
int WaitReadable(int fd, Clock::time_point deadline, const std::function<bool()>& stop = {}) {
    constexpr int kSliceMs = 200;
    for (;;) {
        if (stop && stop()) return -2;
        pollfd pfd{fd, POLLIN, 0};
        const int left = RemainingMs(deadline);
        const int r = poll(&pfd, 1, stop && left > kSliceMs ? kSliceMs : left);
        if (r > 0) return 1;
        if (r == 0) {
            if (stop && Clock::now() < deadline) continue;
            return 0;
        }
        if (errno != EINTR) return -1;
    }
}

int32_t WaitError(int w) { return w == 0 ? err::kTimeout : w == -2 ? err::kStopped : err::kNotConnected; }

class FdHolder {
public:
    explicit FdHolder(int fd) : fd_(fd) {}
    ~FdHolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    FdHolder(const FdHolder&) = delete;
    FdHolder& operator=(const FdHolder&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A byte stream carrying framed packets (TCP socket or serial line).
class StreamTransport : public Transport {
public:
    StreamTransport(int fd, bool socket) : fd_(fd), socket_(socket) { buffer_.reserve(kStreamChunk + 64); }
    ~StreamTransport() override { ::close(fd_); }
    bool Framed() const override { return true; }
    uint32_t ChunkSize() const override { return kStreamChunk; }

    int32_t Send(const std::vector<uint8_t>& bytes) override {
        size_t done = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (done < bytes.size()) {
            const ssize_t n = socket_ ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                      : ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd pfd{fd_, POLLOUT, 0};
                if (poll(&pfd, 1, RemainingMs(deadline)) <= 0) return err::kTimeout;
                continue;
            }
            return err::kNotConnected;
        }
        return 0;
    }

    int32_t Receive(Packet& out, Clock::time_point deadline) override {
        uint8_t prefix[kFramePrefixSize];
        int32_t rc = ReadExact(prefix, sizeof prefix, deadline);
        if (rc) return rc;
        // A few stray bytes before a frame (a terminal's trailing byte after
        // its connect reply) are skipped; more than that is not our protocol.
        for (size_t stray = 0; !HasFrameMagic(prefix) && stray < kMaxStrayBytes; ++stray) {
            std::memmove(prefix, prefix + 1, sizeof prefix - 1);
            rc = ReadExact(prefix + sizeof prefix - 1, 1, deadline);
            if (rc) return rc;
        }
        uint32_t size = 0;
        rc = ParseFramePrefix(prefix, size);
        if (rc) return rc;
        buffer_.resize(size);
        rc = ReadExact(buffer_.data(), size, deadline);
        if (rc) return rc;
        return ParsePacket(buffer_.data(), size, out);
    }

    int32_t WaitForData(Clock::time_point deadline) override {
        const int w = WaitReadable(fd_, deadline, interrupt_);
        return w > 0 ? 0 : WaitError(w);
    }

    int Fd() const override { return fd_; }

private:
    int32_t ReadExact(uint8_t* dest, size_t size, Clock::time_point deadline) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd_, dest + done, size - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n == 0) {
                // A closed socket; a serial line simply has nothing yet.
                if (socket_) return err::kNotConnected;
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return err::kNotConnected;
            }
            const int w = WaitReadable(fd_, deadline, interrupt_);
            if (w <= 0) return WaitError(w);
            if (!socket_) {
                // A pseudo-terminal whose other side has gone reports POLLHUP
                // and reads 0 forever; stop at the deadline rather than spin.
                pollfd pfd{fd_, POLLIN, 0};
                if (poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLHUP) && !(pfd.revents & POLLIN))
                    return err::kNotConnected;
            }
        }
        return 0;
    }

    int fd_;
    bool socket_;
    std::vector<uint8_t> buffer_;
};

class UdpTransport : public Transport {
public:
    explicit UdpTransport(int fd) : fd_(fd), buffer_(65536) {}
    ~UdpTransport() override { ::close(fd_); }
    bool Framed() const override { return false; }
    uint32_t ChunkSize() const override { return kUdpChunk; }

    int32_t Send(const std::vector<uint8_t>& bytes) override {
        for (;;) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(bytes.size())) return 0;
            if (n < 0 && errno == EINTR) continue;
            return err::kNotConnected;
        }
    }

    int32_t Receive(Packet& out, Clock::time_point deadline) override {
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n >= 0) {
                // Too short to be a packet: noise, not an answer.
                if (static_cast<size_t>(n) < kHeaderSize) continue;
                return ParsePacket(buffer_.data(), static_cast<size_t>(n), out);
            }
            if (errno == EINTR) continue;
            // ECONNREFUSED: nothing listens on the port (ICMP unreachable).
            if (errno != EAGAIN && errno != EWOULDBLOCK) return err::kNotConnected;
            const int w = WaitReadable(fd_, deadline, interrupt_);
            if (w <= 0) return WaitError(w);
        }
    }

    int32_t WaitForData(Clock::time_point deadline) override {
        const int w = WaitReadable(fd_, deadline, interrupt_);
        return w > 0 ? 0 : WaitError(w);
    }

    int Fd() const override { return fd_; }

private:
    int fd_;
    std::vector<uint8_t> buffer_;
};

int32_t Resolve(const std::string& host, uint16_t port, int socktype, addrinfo*& result) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = socktype;
    const std::string service = std::to_string(port);
    result = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &result) != 0 || result == nullptr)
        return err::kOpenFailed;
    return 0;
}

speed_t SpeedFor(int32_t baud) {
    switch (baud) {
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        default: return B115200;
    }
}

}  // namespace

TcpConnector::~TcpConnector() {
    if (fd_ >= 0) ::close(fd_);
}

int32_t TcpConnector::Start(const std::string& host, uint16_t port) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    addrinfo* ai = nullptr;
    if (int32_t rc = Resolve(host, port, SOCK_STREAM, ai)) return rc;
    FdHolder fd(::socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        freeaddrinfo(ai);
        return err::kOpenFailed;
    }
    const int rc = ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen);
    const int error = errno;
    freeaddrinfo(ai);
    // A connection made at once shows writable at the first poll as well.
    if (rc != 0 && error != EINPROGRESS) return error == ECONNREFUSED ? err::kNotConnected : err::kOpenFailed;
    fd_ = fd.release();
    return 0;
}

int32_t TcpConnector::Finish(std::unique_ptr<Transport>& out) {
    if (fd_ < 0) return err::kOpenFailed;
    FdHolder fd(fd_);
    fd_ = -1;
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return err::kOpenFailed;
    if (soError == ECONNREFUSED) return err::kNotConnected;
    if (soError != 0) return err::kOpenFailed;
    int one = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out = std::make_unique<StreamTransport>(fd.release(), true);
    return 0;
}

int32_t OpenUdp(const std::string& host, uint16_t port, std::unique_ptr<Transport>& out) {
    addrinfo* ai = nullptr;
    if (int32_t rc = Resolve(host, port, SOCK_DGRAM, ai)) return rc;
    FdHolder fd(::socket(ai->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        freeaddrinfo(ai);
        return err::kOpenFailed;
    }
    // A connected datagram socket only hears from the terminal's address.
    const int rc = ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen);
    freeaddrinfo(ai);
    if (rc != 0) return err::kOpenFailed;
    int size = 1 << 20;
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    out = std::make_unique<UdpTransport>(fd.release());
    return 0;
}

int32_t OpenSerial(const std::string& path, int32_t baud, std::unique_ptr<Transport>& out) {
    FdHolder fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return err::kOpenFailed;
    termios tio{};
    if (tcgetattr(fd.get(), &tio) != 0) return err::kOpenFailed;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    cfsetispeed(&tio, SpeedFor(baud));
    cfsetospeed(&tio, SpeedFor(baud));
    if (tcsetattr(fd.get(), TCSANOW, &tio) != 0) return err::kOpenFailed;
    tcflush(fd.get(), TCIOFLUSH);
    out = std::make_unique<StreamTransport>(fd.release(), false);
    return 0;
}

}  // namespace varnel::zk

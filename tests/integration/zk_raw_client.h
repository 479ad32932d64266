#pragma once
// A bare-bones ZK packet client for testing varnel-sim at the wire level:
// it sends exactly the packets a test asks for and hands back what came.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace varnel::test::zkraw {

using Bytes = std::vector<uint8_t>;

enum : uint16_t {
    OPTIONS_RRQ = 11, OPTIONS_WRQ = 12, ATTLOG_RRQ = 13, CLEAR_ATTLOG = 15, CLEAR_ADMIN = 20,
    GET_FREE_SIZES = 50, GET_TIME = 201, SET_TIME = 202, CONNECT = 1000, EXIT = 1001, ENABLEDEVICE = 1002,
    DISABLEDEVICE = 1003, RESTART = 1004, GET_VERSION = 1100, AUTH = 1102, PREPARE_DATA = 1500, DATA = 1501,
    FREE_DATA = 1502, DATA_WRRQ = 1503, DATA_RDY = 1504, ACK_OK = 2000, ACK_ERROR = 2001,
    ACK_UNAUTH = 2005, ACK_UNKNOWN = 65535,
};

// Ones-complement sum over the packet with bytes 2-3 (the checksum) as zero.
inline uint16_t Checksum(const Bytes& p) {
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < p.size(); i += 2)
        if (i != 2) sum += static_cast<uint64_t>(p[i]) | (static_cast<uint64_t>(p[i + 1]) << 8);
    if (p.size() % 2) sum += p.back();
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline void Add16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void Add32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
inline Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}
inline std::string AsText(const Bytes& b) {
    std::string s(b.begin(), b.end());
    return s.substr(0, s.find('\0'));
}

// The terminal's packed time.
inline uint32_t PackTime(int y, int mo, int d, int h, int mi, int s) {
    return ((((static_cast<uint32_t>(y - 2000) * 12 + (mo - 1)) * 31 + (d - 1)) * 24 + h) * 60 + mi) * 60 + s;
}
inline std::string UnpackTime(uint32_t t) {
    const int s = t % 60; t /= 60;
    const int mi = t % 60; t /= 60;
    const int h = t % 24; t /= 24;
    const int d = t % 31 + 1; t /= 31;
    const int mo = t % 12 + 1; t /= 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(t) + 2000, mo, d, h, mi, s);
    return buf;
}

struct Packet {
    uint16_t code = 0, checksum = 0, session = 0, reply = 0;
    Bytes data;
    bool checksumOk = false;
};

enum class Link { Tcp, Udp, Serial };

class RawZk {
public:
    RawZk(Link link, uint16_t port, const std::string& path = {}) : link_(link) {
        if (link == Link::Serial) {
            fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios t{};
            if (fd_ >= 0 && ::tcgetattr(fd_, &t) == 0) {
                ::cfmakeraw(&t);
                ::cfsetspeed(&t, B115200);
                ::tcsetattr(fd_, TCSANOW, &t);
                ::tcflush(fd_, TCIOFLUSH);
            }
            return;
        }
        fd_ = ::socket(AF_INET, (link == Link::Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawZk() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawZk(const RawZk&) = delete;
    RawZk& operator=(const RawZk&) = delete;

    bool Ok() const { return fd_ >= 0; }
    uint16_t session = 0;   // sent in every packet
    uint16_t replyNo = 0;   // reply number of the next request
    size_t bytesIn = 0;     // every byte received
    bool closed = false;    // the peer ended the stream

    // Sends one packet; `breakChecksum` sends it with a wrong checksum.
    bool Send(uint16_t cmd, const Bytes& data = {}, bool breakChecksum = false) {
        Bytes p;
        Add16(p, cmd);
        Add16(p, 0);
        Add16(p, session);
        Add16(p, replyNo);
        p.insert(p.end(), data.begin(), data.end());
        const uint16_t sum = static_cast<uint16_t>(Checksum(p) ^ (breakChecksum ? 0x1111 : 0));
        p[2] = uint8_t(sum);
        p[3] = uint8_t(sum >> 8);
        Bytes wire;
        if (link_ != Link::Udp) {
            wire = {0x50, 0x50, 0x82, 0x7d};
            Add32(wire, static_cast<uint32_t>(p.size()));
        }
        wire.insert(wire.end(), p.begin(), p.end());
        return SendRaw(wire);
    }
    bool SendRaw(const Bytes& wire) {
        size_t done = 0;
        while (done < wire.size()) {
            const ssize_t n = link_ == Link::Serial ? ::write(fd_, wire.data() + done, wire.size() - done)
                                                    : ::send(fd_, wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Next packet within `timeoutMs`; nullopt on timeout or a closed stream.
    std::optional<Packet> Recv(int timeoutMs = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        Bytes payload;
        if (link_ == Link::Udp) {
            if (!Wait(deadline)) return std::nullopt;
            payload.resize(70000);
            const ssize_t n = ::recv(fd_, payload.data(), payload.size(), 0);
            if (n < 0) return std::nullopt;
            payload.resize(static_cast<size_t>(n));
            bytesIn += payload.size();
        } else {
            while (pending_.size() < 8 || pending_.size() < 8 + U32(pending_.data() + 4)) {
                if (!Wait(deadline)) return std::nullopt;
                uint8_t buf[65536];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n <= 0) {
                    closed = true;
                    return std::nullopt;
                }
                bytesIn += static_cast<size_t>(n);
                pending_.insert(pending_.end(), buf, buf + n);
                if (pending_.size() >= 4 && std::memcmp(pending_.data(), "\x50\x50\x82\x7d", 4) != 0) return std::nullopt;
            }
            const size_t len = U32(pending_.data() + 4);
            payload.assign(pending_.begin() + 8, pending_.begin() + 8 + static_cast<std::ptrdiff_t>(len));
            pending_.erase(pending_.begin(), pending_.begin() + 8 + static_cast<std::ptrdiff_t>(len));
        }
        if (payload.size() < 8) return std::nullopt;
        Packet pk;
        pk.code = U16(payload.data());
        pk.checksum = U16(payload.data() + 2);
        pk.session = U16(payload.data() + 4);
        pk.reply = U16(payload.data() + 6);
        pk.data.assign(payload.begin() + 8, payload.end());
        pk.checksumOk = pk.checksum == Checksum(payload);
        return pk;
    }

    // Sends a request and returns its (first) answer; the reply number moves on.
    std::optional<Packet> Ask(uint16_t cmd, const Bytes& data = {}, int timeoutMs = 5000) {
        if (!Send(cmd, data)) return std::nullopt;
        ++replyNo;
        return Recv(timeoutMs);
    }

    // As Ask, with an empty packet (code 0) when nothing came.
    Packet Answer(uint16_t cmd, const Bytes& data = {}, int timeoutMs = 5000) {
        auto r = Ask(cmd, data, timeoutMs);
        return r ? *r : Packet{};
    }

    // CMD_CONNECT; on success keeps the session id.
    std::optional<Packet> Connect(const Bytes& data = {}) {
        session = 0;
        replyNo = 0;
        auto r = Ask(CONNECT, data);
        if (r && r->code == ACK_OK) session = r->session;
        return r;
    }

    std::optional<std::string> Option(const std::string& name) {
        auto r = Ask(OPTIONS_RRQ, Text(name));
        if (!r || r->code != ACK_OK) return std::nullopt;
        const std::string s = AsText(r->data);
        if (s.rfind(name + "=", 0) != 0) return std::nullopt;
        return s.substr(name.size() + 1);
    }

    bool SetOption(const std::string& name, const std::string& value) {
        auto r = Ask(OPTIONS_WRQ, Text(name + "=" + value));
        return r && r->code == ACK_OK;
    }

    // The whole attendance log buffer by the prepare-buffer / read-buffer
    // transfer, chunks of `chunk` bytes; nullopt on any fault.
    std::optional<Bytes> ReadLog(uint32_t chunk = 65472) {
        auto r = Ask(DATA_WRRQ, {1, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        if (!r || !r->checksumOk) return std::nullopt;
        if (r->code == DATA) return r->data;
        if (r->code != ACK_OK || r->data.size() < 5) return std::nullopt;
        const uint32_t total = U32(r->data.data() + 1);
        Bytes out;
        out.reserve(total);
        for (uint32_t off = 0; off < total;) {
            const uint32_t len = std::min(chunk, total - off);
            Bytes req;
            Add32(req, off);
            Add32(req, len);
            const uint16_t no = replyNo;
            auto prep = Ask(DATA_RDY, req);
            if (!prep || !prep->checksumOk || prep->code != PREPARE_DATA || prep->reply != no ||
                prep->data.size() < 4 || U32(prep->data.data()) != len)
                return std::nullopt;
            size_t got = 0;
            for (;;) {
                auto p = Recv();
                if (!p || !p->checksumOk || p->reply != no) return std::nullopt;
                if (p->code == ACK_OK) break;
                if (p->code != DATA) return std::nullopt;
                got += p->data.size();
                out.insert(out.end(), p->data.begin(), p->data.end());
            }
            if (got != len) return std::nullopt;
            off += len;
        }
        auto freed = Ask(FREE_DATA);
        if (!freed || freed->code != ACK_OK) return std::nullopt;
        return out;
    }

private:
    bool Wait(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
    }

    Link link_;
    int fd_ = -1;
    Bytes pending_;
};

}  // namespace varnel::test::zkraw

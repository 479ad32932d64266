// libvarnel_bs_standin.so: the nine BS_ functions Varnel calls, speaking our
// own framing (bs_wire.h) to varnel-sim --suprema over TCP. It takes the
// place of the maker's library wherever no real Suprema terminal is in
// reach, so the program's run-time loading path is the same either way.
//
// Every call is bounded by a deadline; a connection that drops or answers
// with anything but a whole, well-formed reply yields a non-zero result and
// zero records, and the handle is closed so a late reply cannot be taken for
// the answer to a later call.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bs_wire.h"

namespace {

using namespace varnel::bswire;
using Clock = std::chrono::steady_clock;

// Result codes of the stand-in itself (the simulator's own codes pass through).
constexpr int32_t kBadHandle = -1;
constexpr int32_t kCannotConnect = -2;
constexpr int32_t kConnectionLost = -3;
constexpr int32_t kBadReply = -4;
constexpr int32_t kBadArgument = -5;

constexpr int kDefaultPort = 1470;
constexpr int kDefaultTimeoutMs = 10000;

// VARNEL_BS_TIMEOUT_MS shortens or lengthens every call's deadline.
int TimeoutMs() {
    const char* v = std::getenv("VARNEL_BS_TIMEOUT_MS");
    if (!v || !*v) return kDefaultTimeoutMs;
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (*end != '\0' || ms <= 0 || ms > 600000) return kDefaultTimeoutMs;
    return static_cast<int>(ms);
}

int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int ms = MsLeft(deadline);
        if (ms == 0) return false;
        int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool SendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t w = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (w > 0) {
            off += static_cast<size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline)) return false;
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

bool RecvAll(int fd, uint8_t* buf, size_t n, Clock::time_point deadline) {
    size_t off = 0;
    while (off < n) {
        ssize_t r = ::recv(fd, buf + off, n - off, 0);
        if (r > 0) {
            off += static_cast<size_t>(r);
        } else if (r == 0) {
            return false;  // peer closed: a short reply is a lost connection
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitFor(fd, POLLIN, deadline)) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

int ConnectTo(const std::string& host, int port, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline)) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            r = err == 0 ? 0 : -1;
        }
        if (r != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

struct Connection {
    std::mutex mutex;
    int fd = -1;

    ~Connection() { Drop(); }
    void Drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // One request/reply exchange. On success `body` holds the reply body
    // after the result code and the result is returned; any transport or
    // framing fault closes the connection and returns a stand-in code.
    int32_t Call(Op op, const std::string& request, std::vector<uint8_t>& body) {
        body.clear();
        if (fd < 0) return kConnectionLost;
        const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs());
        if (!SendAll(fd, Header(op, kRequest, static_cast<uint32_t>(request.size())) + request, deadline)) {
            Drop();
            return kConnectionLost;
        }
        uint8_t head[kHeaderSize];
        if (!RecvAll(fd, head, sizeof head, deadline)) {
            Drop();
            return kConnectionLost;
        }
        ParsedHeader h;
        if (!ParseHeader(head, h) || h.op != static_cast<uint8_t>(op) || h.direction != kReply ||
            h.bodyLength < 4 || h.bodyLength > kMaxReplyBody) {
            Drop();
            return kBadReply;
        }
        std::vector<uint8_t> all(h.bodyLength);
        if (!RecvAll(fd, all.data(), all.size(), deadline)) {
            Drop();
            return kConnectionLost;
        }
        const int32_t result = GetI32(all.data());
        body.assign(all.begin() + 4, all.end());
        return result;
    }
};

class Registry {
public:
    int32_t Add(std::shared_ptr<Connection> c) {
        std::lock_guard lock(mutex_);
        // Handles are never reused, so a stale handle cannot reach a newer terminal.
        int32_t h = next_++;
        if (next_ <= 0) next_ = 1;
        map_[h] = std::move(c);
        return h;
    }
    std::shared_ptr<Connection> Find(int32_t h) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(h);
        return it == map_.end() ? nullptr : it->second;
    }
    std::shared_ptr<Connection> Remove(int32_t h) {
        std::lock_guard lock(mutex_);
        auto it = map_.find(h);
        if (it == map_.end()) return nullptr;
        auto c = std::move(it->second);
        map_.erase(it);
        return c;
    }

private:
    std::mutex mutex_;
    std::map<int32_t, std::shared_ptr<Connection>> map_;
    int32_t next_ = 1;
};

Registry& Connections() {
    static Registry r;
    return r;
}

std::string I32s(std::initializer_list<int32_t> values) {
    std::string s;
    for (int32_t v : values) PutI32(s, v);
    return s;
}

// Copies a log reply into the caller's array, fields in host order.
int32_t DeliverRecords(int32_t result, const std::vector<uint8_t>& body, Connection& c, int32_t* count,
                       void* records) {
    if (result != 0) return result;
    if (body.size() < 4) {
        c.Drop();
        return kBadReply;
    }
    const int32_t n = GetI32(body.data());
    if (n < 0 || n > kBatchLimit || body.size() != 4 + static_cast<size_t>(n) * kRecordSize) {
        c.Drop();
        return kBadReply;
    }
    auto* out = static_cast<uint8_t*>(records);
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* in = body.data() + 4 + static_cast<size_t>(i) * kRecordSize;
        uint8_t rec[kRecordSize] = {};
        rec[0] = in[0];
        rec[1] = in[1];
        const int16_t tna = static_cast<int16_t>(static_cast<uint16_t>(in[2] | (in[3] << 8)));
        const int32_t time = GetI32(in + 4);
        const int32_t user = GetI32(in + 8);
        std::memcpy(rec + 2, &tna, 2);
        std::memcpy(rec + 4, &time, 4);
        std::memcpy(rec + 8, &user, 4);
        std::memcpy(rec + 12, in + 12, kRecordSize - 12);
        std::memcpy(out + static_cast<size_t>(i) * kRecordSize, rec, kRecordSize);
    }
    *count = n;
    return 0;
}

int32_t ReadLog(Op op, int32_t handle, int32_t startTime, int32_t endTime, int32_t* count, void* records) {
    if (!count) return kBadArgument;
    *count = 0;
    if (!records) return kBadArgument;
    auto c = Connections().Find(handle);
    if (!c) return kBadHandle;
    std::lock_guard lock(c->mutex);
    std::vector<uint8_t> body;
    const int32_t r = c->Call(op, I32s({startTime, endTime}), body);
    return DeliverRecords(r, body, *c, count, records);
}

// "host:port" in the address text overrides the port argument, so a
// simulator on a non-standard port can be named in the terminal's IP field.
void SplitAddress(const char* ip, int32_t port, std::string& host, int& portOut) {
    host = ip;
    portOut = port > 0 && port <= 65535 ? port : kDefaultPort;
    auto colon = host.rfind(':');
    if (colon == std::string::npos || host.find(':') != colon) return;  // none, or an IPv6 literal
    const std::string digits = host.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return;
    const int p = std::atoi(digits.c_str());
    if (p <= 0 || p > 65535) return;
    host.resize(colon);
    portOut = p;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t BS_InitSDK() { return 0; }

__attribute__((visibility("default"))) int32_t BS_OpenSocket(const char* ip, int32_t port, int32_t* handle) {
    if (!handle) return kBadArgument;
    *handle = 0;
    if (!ip || !*ip) return kBadArgument;
    std::string host;
    int p = 0;
    SplitAddress(ip, port, host, p);
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs());
    auto c = std::make_shared<Connection>();
    c->fd = ConnectTo(host, p, deadline);
    if (c->fd < 0) return kCannotConnect;
    std::vector<uint8_t> body;
    const int32_t r = c->Call(Op::Hello, std::string(), body);
    if (r != 0) return r;
    if (body.size() != 4 || GetU32(body.data()) != kProtocolVersion) return kBadReply;
    *handle = Connections().Add(std::move(c));
    return 0;
}

__attribute__((visibility("default"))) int32_t BS_GetDeviceID(int32_t handle, int32_t* deviceId, int32_t* deviceType) {
    if (!deviceId || !deviceType) return kBadArgument;
    auto c = Connections().Find(handle);
    if (!c) return kBadHandle;
    std::lock_guard lock(c->mutex);
    std::vector<uint8_t> body;
    const int32_t r = c->Call(Op::GetDeviceId, std::string(), body);
    if (r != 0) return r;
    if (body.size() != 8) {
        c->Drop();
        return kBadReply;
    }
    *deviceId = GetI32(body.data());
    *deviceType = GetI32(body.data() + 4);
    return 0;
}

__attribute__((visibility("default"))) int32_t BS_SetDeviceID(int32_t handle, int32_t deviceId, int32_t deviceType) {
    auto c = Connections().Find(handle);
    if (!c) return kBadHandle;
    std::lock_guard lock(c->mutex);
    std::vector<uint8_t> body;
    return c->Call(Op::SetDeviceId, I32s({deviceId, deviceType}), body);
}

__attribute__((visibility("default"))) int32_t BS_ReadLogEx(int32_t handle, int32_t startTime, int32_t endTime,
                                                            int32_t* count, void* records) {
    return ReadLog(Op::ReadLog, handle, startTime, endTime, count, records);
}

__attribute__((visibility("default"))) int32_t BS_ReadNextLogEx(int32_t handle, int32_t startTime, int32_t endTime,
                                                                int32_t* count, void* records) {
    return ReadLog(Op::ReadNextLog, handle, startTime, endTime, count, records);
}

__attribute__((visibility("default"))) int32_t BS_DeleteAllLog(int32_t handle, int32_t count, int32_t* deleted) {
    if (deleted) *deleted = 0;
    auto c = Connections().Find(handle);
    if (!c) return kBadHandle;
    std::lock_guard lock(c->mutex);
    std::vector<uint8_t> body;
    const int32_t r = c->Call(Op::DeleteAllLog, I32s({count}), body);
    if (r != 0) return r;
    if (body.size() != 4) {
        c->Drop();
        return kBadReply;
    }
    if (deleted) *deleted = GetI32(body.data());
    return 0;
}

__attribute__((visibility("default"))) int32_t BS_SetTime(int32_t handle, int32_t localSeconds) {
    auto c = Connections().Find(handle);
    if (!c) return kBadHandle;
    std::lock_guard lock(c->mutex);
    std::vector<uint8_t> body;
    return c->Call(Op::SetTime, I32s({localSeconds}), body);
}

__attribute__((visibility("default"))) int32_t BS_CloseSocket(int32_t handle) {
    auto c = Connections().Remove(handle);
    if (!c) return kBadHandle;
    std::lock_guard lock(c->mutex);
    std::vector<uint8_t> body;
    // A farewell that goes unanswered still closes our side.
    c->Call(Op::Close, std::string(), body);
    c->Drop();
    return 0;
}

}  // extern "C"

// varnel-sim --suprema: a Suprema terminal as our stand-in BS_ library sees
// it (framing in standin/bs_wire.h). One thread accepts, one thread serves
// each client; the terminal's state is shared under one mutex and written
// back to its JSON file after every change.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "sim_server.h"
#include "standin/bs_wire.h"
#include "suprema_state.h"

namespace varnel::sim {
namespace {

using namespace varnel::bswire;

constexpr uint16_t kDefaultPort = 1470;

// Result codes the simulated terminal gives of its own accord.
constexpr int32_t kRefused = -20;      // BS_SetDeviceID names another terminal, or refusal is switched on
constexpr int32_t kNotSelected = -21;  // log or clock call before a successful BS_SetDeviceID
constexpr int32_t kBadRequest = -22;   // request body of the wrong size

struct Faults {
    int64_t dropAfterBytes = -1;  // per session; -1 = never
    std::set<uint8_t> dropAt;
    std::set<uint8_t> silentAt;
    int delayMs = 0;
    std::map<uint8_t, int32_t> errorAt;
};

bool ParseNumber(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
    if (text.empty()) return false;
    size_t used = 0;
    try {
        out = std::stoll(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    return used == text.size() && out >= lo && out <= hi;
}

bool FunctionOp(const std::string& name, uint8_t& op) {
    for (uint8_t o = 1; KnownOp(o); ++o) {
        if (name == OpFunction(static_cast<Op>(o))) {
            op = o;
            return true;
        }
    }
    return false;
}

bool ParseFaults(const std::vector<std::pair<std::string, std::string>>& options, Faults& f, std::string& error) {
    for (const auto& [name, value] : options) {
        int64_t n = 0;
        uint8_t op = 0;
        if (name == "drop_after_bytes" && ParseNumber(value, 0, std::numeric_limits<int64_t>::max(), n)) {
            f.dropAfterBytes = n;
        } else if (name == "drop_at" && FunctionOp(value, op)) {
            f.dropAt.insert(op);
        } else if (name == "silent_at" && FunctionOp(value, op)) {
            f.silentAt.insert(op);
        } else if (name == "delay_ms" && ParseNumber(value, 0, 600000, n)) {
            f.delayMs = static_cast<int>(n);
        } else if (name == "error") {
            // error=BS_Function:CODE
            auto colon = value.rfind(':');
            if (colon == std::string::npos || !FunctionOp(value.substr(0, colon), op) ||
                !ParseNumber(value.substr(colon + 1), std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max(), n) ||
                n == 0) {
                error = "fault error needs BS_Function:CODE with a non-zero CODE, not '" + value + "'";
                return false;
            }
            f.errorAt[op] = static_cast<int32_t>(n);
        } else {
            error = "unknown or malformed fault option " + name + "=" + value;
            return false;
        }
    }
    return true;
}

class SupremaSim : public SimServer {
public:
    explicit SupremaSim(SimEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
    ~SupremaSim() override { Stop(); }

    bool Start(std::string& error) override {
        if (!ParseFaults(endpoint_.faults, faults_, error)) return false;
        if (!state_.Load(endpoint_.statePath, error)) return false;
        if (::pipe2(wake_, O_CLOEXEC) != 0) {
            error = "pipe failed";
            return false;
        }
        listenFd_ = Listen(error);
        if (listenFd_ < 0) return false;
        acceptThread_ = std::thread([this] { AcceptLoop(); });
        return true;
    }

    void Stop() override {
        if (stopped_.exchange(true)) return;
        if (wake_[1] >= 0) {
            const char c = 'x';
            while (::write(wake_[1], &c, 1) < 0 && errno == EINTR) {
            }
        }
        {
            std::lock_guard lock(stopMutex_);
            stopping_ = true;
        }
        stopCv_.notify_all();
        if (acceptThread_.joinable()) acceptThread_.join();
        std::vector<std::unique_ptr<Session>> sessions;
        {
            std::lock_guard lock(sessionsMutex_);
            sessions.swap(sessions_);
        }
        for (auto& s : sessions) s->thread.join();
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        {
            std::lock_guard lock(stateMutex_);
            std::string error;
            if (!endpoint_.statePath.empty() && loaded_ && !state_.Save(endpoint_.statePath, error)) {
                std::fprintf(stderr, "varnel-sim: suprema: %s\n", error.c_str());
            }
        }
        for (int& fd : wake_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

private:
    struct Session {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    // What one client connection remembers between calls.
    struct Client {
        int fd = -1;
        bool selected = false;
        size_t cursor = 0;
        int64_t sent = 0;
    };

    int Listen(std::string& error) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(endpoint_.port ? endpoint_.port : kDefaultPort);
        if (int rc = ::getaddrinfo(endpoint_.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
            error = "cannot resolve " + endpoint_.host + ": " + ::gai_strerror(rc);
            return -1;
        }
        int fd = -1;
        for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
            fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
                error = "cannot listen on " + endpoint_.host + ":" + port + ": " + std::strerror(errno);
                ::close(fd);
                fd = -1;
            }
        }
        ::freeaddrinfo(found);
        if (fd >= 0) loaded_ = true;
        return fd;
    }

    void AcceptLoop() {
        for (;;) {
            pollfd p[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            if (!(p[0].revents & POLLIN)) continue;
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(sessionsMutex_);
            Reap();
            auto s = std::make_unique<Session>();
            Session* raw = s.get();
            s->thread = std::thread([this, fd, raw] {
                Serve(fd);
                ::close(fd);
                raw->done = true;
            });
            sessions_.push_back(std::move(s));
        }
    }

    // Joins finished client threads so a long demo does not collect them.
    void Reap() {
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Reads exactly n bytes unless the peer goes or the simulator stops.
    bool Receive(int fd, uint8_t* buf, size_t n) {
        size_t off = 0;
        while (off < n) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (p[1].revents) return false;
            ssize_t r = ::recv(fd, buf + off, n - off, 0);
            if (r == 0) return false;
            if (r < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return false;
            }
            off += static_cast<size_t>(r);
        }
        return true;
    }

    bool SendAll(int fd, const char* data, size_t n) {
        size_t off = 0;
        while (off < n) {
            ssize_t w = ::send(fd, data + off, n - off, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            off += static_cast<size_t>(w);
        }
        return true;
    }

    // False when the simulator stops during the wait.
    bool Pause(int ms) {
        std::unique_lock lock(stopMutex_);
        return !stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    }

    void Serve(int fd) {
        Client client;
        client.fd = fd;
        for (;;) {
            uint8_t head[kHeaderSize];
            if (!Receive(fd, head, sizeof head)) return;
            ParsedHeader h;
            if (!ParseHeader(head, h) || h.direction != kRequest || h.bodyLength > kMaxRequestBody) return;
            std::vector<uint8_t> body(h.bodyLength);
            if (!body.empty() && !Receive(fd, body.data(), body.size())) return;

            if (faults_.dropAt.count(h.op)) return;
            if (faults_.silentAt.count(h.op)) {
                // Keep the connection open and never answer.
                Pause(std::numeric_limits<int>::max() / 2);
                return;
            }
            std::string reply;
            if (auto it = faults_.errorAt.find(h.op); it != faults_.errorAt.end()) {
                PutI32(reply, it->second);
            } else {
                reply = Answer(static_cast<Op>(h.op), body, client);
            }
            if (faults_.delayMs > 0 && !Pause(faults_.delayMs)) return;
            std::string frame = Header(static_cast<Op>(h.op), kReply, static_cast<uint32_t>(reply.size())) + reply;
            if (faults_.dropAfterBytes >= 0 && client.sent + static_cast<int64_t>(frame.size()) > faults_.dropAfterBytes) {
                SendAll(fd, frame.data(), static_cast<size_t>(faults_.dropAfterBytes - client.sent));
                return;
            }
            if (!SendAll(fd, frame.data(), frame.size())) return;
            client.sent += static_cast<int64_t>(frame.size());
            if (h.op == static_cast<uint8_t>(Op::Close)) return;
        }
    }

    static bool Args(const std::vector<uint8_t>& body, size_t n, int32_t* out) {
        if (body.size() != n * 4) return false;
        for (size_t i = 0; i < n; ++i) out[i] = GetI32(body.data() + i * 4);
        return true;
    }

    static std::string Code(int32_t code) {
        std::string s;
        PutI32(s, code);
        return s;
    }

    void Persist() {
        std::string error;
        if (!state_.Save(endpoint_.statePath, error)) std::fprintf(stderr, "varnel-sim: suprema: %s\n", error.c_str());
    }

    std::string Answer(Op op, const std::vector<uint8_t>& body, Client& client) {
        int32_t a[2] = {0, 0};
        std::lock_guard lock(stateMutex_);
        switch (op) {
            case Op::Hello: {
                if (!body.empty()) return Code(kBadRequest);
                std::string r = Code(0);
                PutI32(r, static_cast<int32_t>(kProtocolVersion));
                return r;
            }
            case Op::GetDeviceId: {
                if (!body.empty()) return Code(kBadRequest);
                std::string r = Code(0);
                PutI32(r, state_.deviceId);
                PutI32(r, state_.deviceType);
                return r;
            }
            case Op::SetDeviceId:
                if (!Args(body, 2, a)) return Code(kBadRequest);
                if (state_.refuseDeviceId || a[0] != state_.deviceId || a[1] != state_.deviceType) {
                    client.selected = false;
                    return Code(kRefused);
                }
                client.selected = true;
                return Code(0);
            case Op::ReadLog:
            case Op::ReadNextLog:
                if (!Args(body, 2, a)) return Code(kBadRequest);
                if (!client.selected) return Code(kNotSelected);
                if (op == Op::ReadLog) client.cursor = 0;
                return Batch(a[0], a[1], client);
            case Op::DeleteAllLog: {
                if (!Args(body, 1, a)) return Code(kBadRequest);
                if (!client.selected) return Code(kNotSelected);
                const size_t before = state_.log.size();
                // 0 asks for all; a positive count deletes that many of the oldest.
                state_.DeleteFirst(a[0] <= 0 ? before : static_cast<size_t>(a[0]));
                Persist();
                std::string r = Code(0);
                PutI32(r, static_cast<int32_t>(before - state_.log.size()));
                return r;
            }
            case Op::SetTime:
                if (!Args(body, 1, a)) return Code(kBadRequest);
                if (!client.selected) return Code(kNotSelected);
                state_.SetClock(a[0]);
                Persist();
                return Code(0);
            case Op::Close:
                return Code(0);
        }
        return Code(kBadRequest);
    }

    // The next batch of records whose time lies in [start, end] (0 leaves
    // that side open), starting after the ones this client already has.
    std::string Batch(int32_t start, int32_t end, Client& client) {
        std::string records;
        int32_t n = 0;
        size_t matched = 0;
        for (size_t i = 0; i < state_.log.size() && n < kBatchLimit; ++i) {
            const auto& e = state_.log[i];
            if ((start != 0 && e.time < start) || (end != 0 && e.time > end)) continue;
            if (matched++ < client.cursor) continue;
            state_.EncodeRecord(i, records);
            ++n;
        }
        client.cursor += static_cast<size_t>(n);
        std::string r = Code(0);
        PutI32(r, n);
        r += records;
        return r;
    }

    SimEndpoint endpoint_;
    Faults faults_;
    SupremaState state_;
    std::mutex stateMutex_;
    bool loaded_ = false;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread acceptThread_;
    std::mutex sessionsMutex_;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::atomic<bool> stopped_{false};
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stopping_ = false;
};

}  // namespace

std::unique_ptr<SimServer> MakeSupremaSim(const SimEndpoint& endpoint) {
    return std::make_unique<SupremaSim>(endpoint);
}

}  // namespace varnel::sim

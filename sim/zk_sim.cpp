// The ZK terminal listeners of varnel-sim: TCP and UDP on one address, and a
// serial line on a pseudo-terminal.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "sim_server.h"
#include "zk_device.h"
#include "zk_frames.h"

namespace varnel::sim {
namespace {

// "VS" and 11 digits from the listener's address and port (FNV-1a): the
// shape of a real serial number, different for each listener.
std::string DerivedSerial(const std::string& where) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : where) {
        h ^= c;
        h *= 1099511628211ull;
    }
    std::string digits = std::to_string(h % 100000000000ull);
    return "VS" + std::string(11 - digits.size(), '0') + digits;
}

using namespace zk;

constexpr uint16_t kDefaultPort = 4370;

// A pipe whose read end becomes readable when the listener stops, so that
// every poll() wakes up.
class WakePipe {
public:
    WakePipe() {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
    }
    ~WakePipe() {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    bool Ok() const { return fds_[0] >= 0; }
    int ReadFd() const { return fds_[0]; }
    void Wake() {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(fds_[1], &c, 1);
    }

private:
    int fds_[2];
};

// Waits for `fd` to be ready for `events` or the stop pipe; false on stop or
// when `timeoutMs` (if >= 0) passes.
bool WaitFor(int fd, short events, int stopFd, int timeoutMs) {
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int r = ::poll(p, 2, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (p[1].revents) return false;
        return true;
    }
}

// Writes all of `data` to a stream descriptor, giving up on stop or when no
// byte moves for `stallMs`.
bool WriteAll(int fd, const uint8_t* data, size_t size, int stopFd, int stallMs) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t w = ::write(fd, data + done, size - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        if (!WaitFor(fd, POLLOUT, stopFd, stallMs)) return false;
    }
    return true;
}

bool Resolve(const std::string& host, uint16_t port, int type, sockaddr_storage& out, socklen_t& len,
             std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0 || !res) {
        error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return false;
    }
    std::memcpy(&out, res->ai_addr, res->ai_addrlen);
    len = res->ai_addrlen;
    ::freeaddrinfo(res);
    return true;
}

int BindSocket(const sockaddr_storage& addr, socklen_t len, int type, std::string& error, const std::string& what) {
    const int fd = ::socket(addr.ss_family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = what + ": socket: " + std::strerror(errno);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        error = what + ": bind: " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

class ZkNetworkSim : public SimServer {
public:
    explicit ZkNetworkSim(const SimEndpoint& e) : endpoint_(e), device_(e.statePath) {}
    ~ZkNetworkSim() override { Stop(); }

    bool Start(std::string& error) override {
        if (!wake_.Ok()) {
            error = "pipe failed";
            return false;
        }
        if (!ParseFaults(endpoint_.faults, faults_, error) || !ParsePacing(endpoint_.pacing, pacing_, error) ||
            !device_.Load(error))
            return false;
        const uint16_t port = endpoint_.port ? endpoint_.port : kDefaultPort;
        // Every listener a terminal of its own: punches alike on two of
        // them are still two terminals' punches.
        device_.DefaultSerial(DerivedSerial(endpoint_.host + ":" + std::to_string(port)));
        sockaddr_storage addr{};
        socklen_t len = 0;
        if (!Resolve(endpoint_.host, port, SOCK_STREAM, addr, len, error)) return false;
        tcp_ = BindSocket(addr, len, SOCK_STREAM, error, "tcp " + endpoint_.host + ":" + std::to_string(port));
        if (tcp_ < 0) return false;
        if (::listen(tcp_, 16) != 0) {
            error = std::string("listen: ") + std::strerror(errno);
            return false;
        }
        udp_ = BindSocket(addr, len, SOCK_DGRAM, error, "udp " + endpoint_.host + ":" + std::to_string(port));
        if (udp_ < 0) return false;
        started_ = true;
        acceptThread_ = std::thread([this] { AcceptLoop(); });
        udpThread_ = std::thread([this] { UdpLoop(); });
        return true;
    }

    ZkDevice* ZkTerminal() override { return &device_; }

    void Stop() override {
        if (!started_) {
            CloseFds();
            return;
        }
        started_ = false;
        stopping_ = true;
        device_.StopEvents();
        wake_.Wake();
        if (acceptThread_.joinable()) acceptThread_.join();
        if (udpThread_.joinable()) udpThread_.join();
        {
            std::lock_guard<std::mutex> lock(clientsMu_);
            for (auto& c : clients_) ::shutdown(c.fd, SHUT_RDWR);
        }
        for (auto& c : clients_)
            if (c.thread.joinable()) c.thread.join();
        clients_.clear();
        CloseFds();
        device_.Shutdown();
    }

private:
    struct Client {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void CloseFds() {
        if (tcp_ >= 0) ::close(tcp_);
        if (udp_ >= 0) ::close(udp_);
        tcp_ = udp_ = -1;
    }

    void Reap() {
        std::lock_guard<std::mutex> lock(clientsMu_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (it->done) {
                it->thread.join();
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void AcceptLoop() {
        while (!stopping_) {
            if (!WaitFor(tcp_, POLLIN, wake_.ReadFd(), 500)) {
                Reap();
                continue;
            }
            const int fd = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Reap();
            std::lock_guard<std::mutex> lock(clientsMu_);
            clients_.emplace_back();
            Client& c = clients_.back();
            c.fd = fd;
            c.thread = std::thread([this, &c] {
                Serve(c.fd);
                {
                    std::lock_guard<std::mutex> l(clientsMu_);
                    ::close(c.fd);
                    c.fd = -1;
                }
                c.done = true;
            });
        }
    }

    // One TCP client: one session for the life of the connection.
    void Serve(int fd) {
        ZkConversation conv(device_, faults_, Link::Tcp, stopping_);
        conv.SetPacing(&pacing_);
        FrameReader frames(false);
        // Answers and events share the sink, so packets never interleave.
        auto sink = std::make_shared<EventSink>();
        sink->write = [this, fd](const uint8_t* d, size_t n) { return WriteAll(fd, d, n, wake_.ReadFd(), 10000); };
        conv.SetEventSink(sink);
        struct CloseSink {
            EventSink& s;
            ~CloseSink() { s.Close(); }
        } closeSink{*sink};
        // The conversation holds the sink's lock around each packet it writes.
        const auto write = [&](const uint8_t* d, size_t n) { return WriteAll(fd, d, n, wake_.ReadFd(), 10000); };
        uint8_t buf[16384];
        Bytes payload;
        while (!stopping_) {
            if (!WaitFor(fd, POLLIN, wake_.ReadFd(), -1)) return;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            frames.Append(buf, static_cast<size_t>(n));
            for (;;) {
                const auto r = frames.Next(payload);
                if (r == FrameReader::Result::Bad) return;  // not our protocol: hang up
                if (r == FrameReader::Result::NeedMore) break;
                if (!conv.OnPacket(payload.data(), payload.size(), write)) return;
            }
        }
    }

    // UDP: one session per peer address.
    void UdpLoop() {
        std::map<std::string, std::unique_ptr<ZkConversation>> peers;
        std::vector<uint8_t> buf(65536);
        while (!stopping_) {
            if (!WaitFor(udp_, POLLIN, wake_.ReadFd(), -1)) return;
            sockaddr_storage from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                ::recvfrom(udp_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0) continue;
            const std::string key(reinterpret_cast<const char*>(&from), fromLen);
            auto& conv = peers[key];
            if (!conv) {
                if (peers.size() > 256) {  // bound the memory forgotten peers hold
                    peers.clear();
                    peers[key];
                }
                peers[key] = std::make_unique<ZkConversation>(device_, faults_, Link::Udp, stopping_);
                peers[key]->SetPacing(&pacing_);
                auto sink = std::make_shared<EventSink>();
                sink->framed = false;
                const int udp = udp_;
                sink->write = [this, udp, from, fromLen](const uint8_t* d, size_t len) {
                    for (;;) {
                        if (::sendto(udp, d, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&from), fromLen) >= 0)
                            return true;
                        if (errno != EINTR && errno != EAGAIN && errno != ENOBUFS) return false;
                        if (stopping_) return false;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                };
                peers[key]->SetEventSink(sink);
            }
            const auto write = [&](const uint8_t* d, size_t len) {
                for (;;) {
                    if (::sendto(udp_, d, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&from), fromLen) >= 0)
                        return true;
                    if (errno != EINTR && errno != EAGAIN && errno != ENOBUFS) return false;
                    if (stopping_) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            };
            if (!peers[key]->OnPacket(buf.data(), static_cast<size_t>(n), write)) peers.erase(key);
        }
    }

    SimEndpoint endpoint_;
    ZkDevice device_;
    ZkFaults faults_;
    ZkPacing pacing_;
    WakePipe wake_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
    int tcp_ = -1, udp_ = -1;
    std::thread acceptThread_, udpThread_;
    std::mutex clientsMu_;
    std::list<Client> clients_;
};

// A terminal on a serial line, played on a pseudo-terminal whose slave path
// the client opens.
class ZkSerialSim : public SimServer {
public:
    explicit ZkSerialSim(const SimEndpoint& e) : endpoint_(e), device_(e.statePath) {}
    ~ZkSerialSim() override { Stop(); }

    bool Start(std::string& error) override {
        if (!wake_.Ok()) {
            error = "pipe failed";
            return false;
        }
        if (!ParseFaults(endpoint_.faults, faults_, error) || !ParsePacing(endpoint_.pacing, pacing_, error) ||
            !device_.Load(error))
            return false;
        device_.DefaultSerial(DerivedSerial("serial:" + endpoint_.statePath));
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            error = std::string("pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        char name[128] = {};
        if (::ptsname_r(master_, name, sizeof name) != 0) {
            error = std::string("ptsname: ") + std::strerror(errno);
            return false;
        }
        path_ = name;
        // Hold the slave open ourselves: the line then survives clients that
        // open and close it, as a real serial port does.
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            error = "cannot open " + path_ + ": " + std::strerror(errno);
            return false;
        }
        termios t{};
        if (::tcgetattr(slave_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        started_ = true;
        thread_ = std::thread([this] { Loop(); });
        return true;
    }

    void Stop() override {
        if (started_) {
            started_ = false;
            stopping_ = true;
            device_.StopEvents();
            wake_.Wake();
            if (thread_.joinable()) thread_.join();
            device_.Shutdown();
        }
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
        slave_ = master_ = -1;
    }

    std::string Describe() const override { return "zk-serial " + path_; }
    ZkDevice* ZkTerminal() override { return &device_; }

private:
    void Loop() {
        ZkConversation conv(device_, faults_, Link::Serial, stopping_);
        conv.SetPacing(&pacing_);
        FrameReader frames(true);
        const auto write = [&](const uint8_t* d, size_t n) {
            // A client that stopped reading: give the line up after a while.
            return WriteAll(master_, d, n, wake_.ReadFd(), 5000);
        };
        uint8_t buf[4096];
        Bytes payload;
        while (!stopping_) {
            if (!WaitFor(master_, POLLIN, wake_.ReadFd(), 200)) continue;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) {
                // No client has the line open (or a hang-up): wait for the next.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            frames.Append(buf, static_cast<size_t>(n));
            while (frames.Next(payload) == FrameReader::Result::Packet) {
                if (!conv.OnPacket(payload.data(), payload.size(), write)) {
                    // A serial line cannot be cut: the terminal forgets the
                    // session and what it still had to send.
                    conv.Reset();
                    frames.Clear();
                    break;
                }
            }
        }
    }

    SimEndpoint endpoint_;
    ZkDevice device_;
    ZkFaults faults_;
    ZkPacing pacing_;
    WakePipe wake_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
    int master_ = -1, slave_ = -1;
    std::string path_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<SimServer> MakeZkSim(const SimEndpoint& endpoint) {
    return std::make_unique<ZkNetworkSim>(endpoint);
}

std::unique_ptr<SimServer> MakeZkSerialSim(const SimEndpoint& endpoint) {
    return std::make_unique<ZkSerialSim>(endpoint);
}

}  // namespace varnel::sim

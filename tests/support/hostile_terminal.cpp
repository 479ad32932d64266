#include "support/hostile_terminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "sdk/zk/zk_protocol.h"

namespace varnel::test {

namespace {

constexpr uint16_t kSession = 0x2A2A;

bool SendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* dest, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, dest + done, size - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Reply(int fd, uint16_t code, uint16_t reply, const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> out;
    zk::BuildPacket(out, true, code, kSession, reply, data.data(), data.size());
    return SendAll(fd, out);
}

}  // namespace

HostileTerminal::~HostileTerminal() { Stop(); }

bool HostileTerminal::Start(const HostileSettings& settings) {
    settings_ = settings;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
    return true;
}

void HostileTerminal::Stop() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> sessions;
    {
        std::lock_guard<std::mutex> lock(mu_);
        sessions.swap(sessions_);
    }
    for (auto& t : sessions) t.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

void HostileTerminal::Accept() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mu_);
        sessions_.emplace_back([this, fd] {
            Serve(fd);
            ::close(fd);
        });
    }
}

void HostileTerminal::Serve(int fd) {
    std::vector<uint8_t> frame;
    uint64_t given = 0;  // data bytes this connection got
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        uint8_t prefix[8];
        uint32_t size = 0;
        if (!ReadAll(fd, prefix, sizeof prefix) || zk::ParseFramePrefix(prefix, size) != 0) return;
        frame.resize(size);
        zk::Packet in;
        if (!ReadAll(fd, frame.data(), size) || zk::ParsePacket(frame.data(), size, in) != 0) return;
        bool ok = true;
        switch (in.command) {
            case zk::cmd::kOptionsRrq: {
                const std::string name(reinterpret_cast<const char*>(in.data), strnlen(reinterpret_cast<const char*>(in.data), in.size));
                if (name == "~Platform") {
                    const std::string text = "~Platform=ZEM510_TFT";
                    ok = Reply(fd, zk::ack::kOk, in.reply, std::vector<uint8_t>(text.begin(), text.end()));
                } else {
                    ok = Reply(fd, zk::ack::kError, in.reply);
                }
                break;
            }
            case zk::cmd::kGetFreeSizes: {
                if (settings_.recordCapacity == 0) {
                    ok = Reply(fd, zk::ack::kError, in.reply);
                    break;
                }
                std::vector<uint8_t> sizes(92, 0);
                zk::PutU32(sizes.data() + 64, settings_.recordCapacity);
                ok = Reply(fd, zk::ack::kOk, in.reply, sizes);
                break;
            }
            case zk::cmd::kDataWrrq: {
                std::vector<uint8_t> announce(5, 0);
                zk::PutU32(announce.data() + 1, settings_.announce);
                ok = Reply(fd, zk::ack::kOk, in.reply, announce);
                break;
            }
            case zk::cmd::kDataRdy: {
                if (in.size < 8) return;
                const uint32_t length = zk::GetU32(in.data + 4);
                std::vector<uint8_t> prepare(4);
                zk::PutU32(prepare.data(), length);
                if (!Reply(fd, zk::cmd::kPrepareData, in.reply, prepare)) return;
                // The chunk at a trickle: one packet a step, until the
                // client gives up (closes) or the chunk is whole.
                uint32_t sent = 0;
                while (!stopping_ && sent < length) {
                    // Empty packets at most every 20 ms: enough to reset any per-packet wait.
                    const int wait = given >= settings_.stallAfter ? std::max(settings_.stepMs, 20) : settings_.stepMs;
                    pollfd q{fd, POLLIN, 0};
                    if (::poll(&q, 1, wait) != 0) return;  // the client closed or spoke: it gave up
                    const uint32_t n =
                        given >= settings_.stallAfter ? 0 : std::min(settings_.bytesPerStep, length - sent);
                    given += n;
                    if (!Reply(fd, zk::cmd::kData, in.reply, std::vector<uint8_t>(n, 0))) return;
                    sent += n;
                    sent_ += n;
                }
                ok = Reply(fd, zk::ack::kOk, in.reply);
                break;
            }
            case zk::cmd::kExit:
                Reply(fd, zk::ack::kOk, in.reply);
                return;
            default:
                // CMD_CONNECT, disable, enable, free data: yes.
                ok = Reply(fd, zk::ack::kOk, in.reply);
                break;
        }
        if (!ok) return;
    }
}

}  // namespace varnel::test

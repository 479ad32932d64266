#pragma once
// A small ZK terminal of our own that behaves badly on purpose, over
// loopback TCP: it answers the opening of a session like any terminal, then
// announces a huge attendance log and sends it at a trickle (or as data
// packets that carry nothing). Tests and the benchmark of hostile terminals
// use it; varnel-sim plays only terminals that mean well.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace varnel::test {

struct HostileSettings {
    uint32_t announce = (64u << 20) + 4;  // size answered to CMD_DATA_WRRQ
    uint32_t recordCapacity = 0;          // reported by CMD_GET_FREE_SIZES; 0: the command is refused
    int stepMs = 100;                     // between two data packets
    uint32_t bytesPerStep = 0;            // data bytes per packet; 0: empty packets
    uint64_t stallAfter = UINT64_MAX;     // data bytes a connection gets before only empty packets follow
};

class HostileTerminal {
public:
    HostileTerminal() = default;
    ~HostileTerminal();
    HostileTerminal(const HostileTerminal&) = delete;
    HostileTerminal& operator=(const HostileTerminal&) = delete;

    // Listens on 127.0.0.1 on a free port; false when it cannot.
    bool Start(const HostileSettings& settings);
    uint16_t Port() const { return port_; }
    // Data bytes sent so far over every connection.
    uint64_t BytesSent() const { return sent_.load(); }
    void Stop();

private:
    void Accept();
    void Serve(int fd);

    HostileSettings settings_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> sessions_;
};

}  // namespace varnel::test

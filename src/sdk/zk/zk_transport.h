#pragma once
// The byte carriers under the ZK protocol core: a TCP stream, UDP datagrams
// and a serial line. Each sends whole packets and hands back whole, checked
// packets; every wait ends at a deadline.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/zk/zk_protocol.h"

namespace varnel::zk {

using Clock = std::chrono::steady_clock;

class Transport {
public:
    virtual ~Transport() = default;
    // True when packets travel with the 8-byte frame prefix (TCP, serial).
    virtual bool Framed() const = 0;
    // Largest chunk to ask for in one CMD_DATA_RDY.
    virtual uint32_t ChunkSize() const = 0;
    // Sends bytes built by BuildPacket(framed = Framed()). 0 or an error code.
    virtual int32_t Send(const std::vector<uint8_t>& bytes) = 0;
    // Waits until `deadline` for the next packet. 0 with `out` pointing into
    // the transport's buffer (valid until the next call), or an error code.
    virtual int32_t Receive(Packet& out, Clock::time_point deadline) = 0;
    // Waits until bytes can be read or `deadline`, consuming nothing: 0 when
    // something arrived, kTimeout, or kNotConnected. Lets a listener wait
    // for events in short slices without cutting a packet in half.
    virtual int32_t WaitForData(Clock::time_point deadline) = 0;
    // The descriptor to poll for readability (a wait over several links).
    virtual int Fd() const = 0;
    // While set, every wait looks at `stop` at least every 200 ms and ends
    // with kStopped when it says so (the operator's stop during a transfer).
    void SetInterrupt(std::function<bool()> stop) { interrupt_ = std::move(stop); }

protected:
    std::function<bool()> interrupt_;
};

// A TCP connection made without blocking, so that its wait can run alongside
// other links: Start, wait until Fd() is writable, then Finish.
class TcpConnector {
public:
    TcpConnector() = default;
    ~TcpConnector();
    TcpConnector(const TcpConnector&) = delete;
    TcpConnector& operator=(const TcpConnector&) = delete;
    // 0 (under way), kNotConnected (refused at once) or kOpenFailed (no such
    // host, no socket). `port` is in host order.
    int32_t Start(const std::string& host, uint16_t port);
    int Fd() const { return fd_; }
    // Once Fd() polled writable: 0 with `out` the connection, kNotConnected
    // (refused) or kOpenFailed (another error: host unreachable, ...).
    int32_t Finish(std::unique_ptr<Transport>& out);

private:
    int fd_ = -1;
};

int32_t OpenUdp(const std::string& host, uint16_t port, std::unique_ptr<Transport>& out);
// `path` is a tty device; `baud` one of the usual rates (else 115200).
int32_t OpenSerial(const std::string& path, int32_t baud, std::unique_ptr<Transport>& out);

}  // namespace varnel::zk

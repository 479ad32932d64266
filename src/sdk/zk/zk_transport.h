#pragma once
// The byte carriers under the ZK protocol core: a TCP stream, UDP datagrams
// and a serial line. Each sends whole packets and hands back whole, checked
// packets; every wait ends at a deadline.
#include <chrono>
#include <cstdint>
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
};

// Opens a TCP connection; 0, or kTimeout / kNotConnected (refused) /
// kOpenFailed. `port` is in host order.
int32_t OpenTcp(const std::string& host, uint16_t port, int32_t connectTimeoutMs,
                std::unique_ptr<Transport>& out);
int32_t OpenUdp(const std::string& host, uint16_t port, std::unique_ptr<Transport>& out);
// `path` is a tty device; `baud` one of the usual rates (else 115200).
int32_t OpenSerial(const std::string& path, int32_t baud, std::unique_ptr<Transport>& out);

}  // namespace varnel::zk

#pragma once
// Opening a session with a ZK terminal: the CMD_CONNECT exchange (with
// CMD_AUTH when the terminal keeps a communication key) on one link, and the
// network open that tries TCP and UDP side by side (docs/zk-protocol.md,
// transports and timeouts).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/zk/zk_transport.h"

namespace varnel::zk {

// One link's way to a session, driven packet by packet so that a caller can
// wait on several links at once.
class Handshake {
public:
    enum class Stage { kAwaitConnect, kAwaitAuth, kReady, kFailed };

    Handshake(Transport& transport, uint32_t commKey, int32_t replyMs)
        : transport_(transport), commKey_(commKey), replyMs_(replyMs) {}

    // Sends CMD_CONNECT (`data`: the machine number on a serial line, else
    // nothing).
    void Start(const uint8_t* data, size_t size);
    // Reads the packet waiting on the link (or waits for it until the
    // deadline) and takes the next step.
    void OnReadable();
    // The answer awaited did not come by Deadline().
    void TimedOut() { Fail(err::kTimeout); }

    Stage stage() const { return stage_; }
    bool Pending() const { return stage_ == Stage::kAwaitConnect || stage_ == Stage::kAwaitAuth; }
    int32_t error() const { return error_; }
    Clock::time_point Deadline() const { return deadline_; }
    // The session the terminal named (0: none yet), and the reply number of
    // the last request sent.
    uint16_t session() const { return session_; }
    uint16_t replyNo() const { return replyNo_; }
    // Ends a session the terminal opened and nobody will use: CMD_EXIT on
    // it, its answer not awaited.
    void SendExit();

private:
    int32_t Send(uint16_t command, const uint8_t* data, size_t size);
    void Fail(int32_t code) {
        stage_ = Stage::kFailed;
        error_ = code;
    }

    Transport& transport_;
    uint32_t commKey_;
    int32_t replyMs_;
    Stage stage_ = Stage::kAwaitConnect;
    int32_t error_ = 0;
    uint16_t session_ = 0;
    uint16_t replyNo_ = 0;
    Clock::time_point deadline_{};
    std::vector<uint8_t> buffer_;
};

struct NetworkOpenSettings {
    int32_t connectMs = 3000;
    int32_t replyMs = 5000;
    uint32_t commKey = 0;
    bool tcp = true;
    bool udp = true;
};

// A link with a session, ready for requests.
struct NetworkLink {
    std::unique_ptr<Transport> transport;
    uint16_t session = 0;
    uint16_t replyNo = 0;  // of the last request sent on it
};

// How long TCP goes alone before UDP is tried alongside it: a quarter of the
// reply timeout, at most the connect timeout.
int32_t UdpHeadStartMs(int32_t connectMs, int32_t replyMs);

// Opens a session at host:port. With both links: TCP first; UDP joins after
// the head start, or at once when TCP is refused or goes silent; the first
// link to finish the exchange is kept and the other ends cleanly. A refusal
// in words on either link, a closed or garbled TCP stream, or no such host
// ends the open; silence or a refused connection over TCP leaves the
// decision to UDP, whose silence or transport error leaves it to TCP.
// 0 with `out` filled, or the error code (UDP's when both failed).
int32_t OpenNetworkLink(const std::string& host, uint16_t port, const NetworkOpenSettings& settings,
                        NetworkLink& out);

}  // namespace varnel::zk

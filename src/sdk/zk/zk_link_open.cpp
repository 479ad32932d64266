#include "sdk/zk/zk_link_open.h"

#include <cerrno>
#include <optional>

#include <poll.h>

#include "sdk/zk/zk_user_records.h"

namespace varnel::zk {

void Handshake::Start(const uint8_t* data, size_t size) {
    stage_ = Stage::kAwaitConnect;
    session_ = 0;
    if (int32_t rc = Send(cmd::kConnect, data, size)) return Fail(rc);
    deadline_ = Clock::now() + std::chrono::milliseconds(replyMs_);
}

int32_t Handshake::Send(uint16_t command, const uint8_t* data, size_t size) {
    replyNo_ = command == cmd::kConnect ? 0 : static_cast<uint16_t>(replyNo_ + 1);
    buffer_.clear();
    BuildPacket(buffer_, transport_.Framed(), command, session_, replyNo_, data, size);
    return transport_.Send(buffer_);
}

void Handshake::OnReadable() {
    if (!Pending()) return;
    Packet reply;
    if (int32_t rc = transport_.Receive(reply, deadline_)) return Fail(rc);
    // Only the answer to the request in hand counts; other packets cannot
    // stretch the wait past its deadline.
    const bool answer = reply.command != cmd::kRegEvent && reply.reply == replyNo_ &&
                        (session_ == 0 || reply.session == session_);
    if (!answer) {
        if (Clock::now() >= deadline_) Fail(err::kTimeout);
        return;
    }
    if (stage_ == Stage::kAwaitConnect && reply.command == ack::kUnauth && commKey_ != 0) {
        // The terminal keeps a communication key: it named the session in
        // its refusal, and CMD_AUTH proves the key on that session.
        session_ = reply.session;
        uint8_t key[4];
        MakeCommKey(commKey_, session_, kAuthTicks, key);
        if (int32_t rc = Send(cmd::kAuth, key, sizeof key)) return Fail(rc);
        stage_ = Stage::kAwaitAuth;
        deadline_ = Clock::now() + std::chrono::milliseconds(replyMs_);
        return;
    }
    if (stage_ == Stage::kAwaitAuth && (reply.command == ack::kUnauth || reply.command == ack::kError))
        return Fail(err::kKeyRefused);
    if (int32_t rc = ErrorForReply(reply.command)) return Fail(rc);
    session_ = reply.session;
    stage_ = Stage::kReady;
}

void Handshake::SendExit() {
    if (session_ != 0) Send(cmd::kExit, nullptr, 0);
}

int32_t UdpHeadStartMs(int32_t connectMs, int32_t replyMs) {
    const int32_t quarter = replyMs / 4;
    return quarter < connectMs ? quarter : connectMs;
}

namespace {

// Milliseconds from now to `t`, for poll(): never negative.
int MsUntil(Clock::time_point t) {
    // Rounded up, so that a wait does not end just short of its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    if (left <= 0) return 0;
    return left >= 600000 ? 600000 : static_cast<int>(left);
}

// One link of the open: TCP (connect, then the exchange) or UDP.
class Attempt {
public:
    bool started = false;
    TcpConnector connector;
    bool connecting = false;
    Clock::time_point connectDeadline{};
    std::unique_ptr<Transport> transport;
    std::optional<Handshake> handshake;
    Clock::time_point connectSent{};

    bool Pending() const { return connecting || (handshake && handshake->Pending()); }
    bool Ready() const { return handshake && handshake->stage() == Handshake::Stage::kReady; }
    bool Failed() const { return failed_ || (handshake && handshake->stage() == Handshake::Stage::kFailed); }
    int32_t Error() const { return failed_ ? error_ : handshake ? handshake->error() : 0; }
    // Silence, or a refused connection: no word from the terminal on this link.
    bool Silent() const {
        if (!Failed()) return false;
        return Error() == err::kTimeout || (refusedConnect_ && Error() == err::kNotConnected);
    }
    // The terminal answered and refused in words (a code of its own).
    bool RefusedInWords() const {
        if (!Failed()) return false;
        const int32_t e = Error();
        return e != err::kTimeout && e != err::kNotConnected && e != err::kBadFrame && e != err::kOpenFailed;
    }
    int Fd() const { return connecting ? connector.Fd() : transport->Fd(); }
    short Events() const { return connecting ? POLLOUT : POLLIN; }
    Clock::time_point Deadline() const { return connecting ? connectDeadline : handshake->Deadline(); }

    void Fail(int32_t code, bool refusedConnect = false) {
        connecting = false;
        failed_ = true;
        error_ = code;
        refusedConnect_ = refusedConnect;
    }

    // The link is open: send CMD_CONNECT on it.
    void Begin(std::unique_ptr<Transport> t, const NetworkOpenSettings& s) {
        transport = std::move(t);
        handshake.emplace(*transport, s.commKey, s.replyMs);
        connectSent = Clock::now();
        handshake->Start(nullptr, 0);
    }

    void OnReadable(const NetworkOpenSettings& s) {
        if (connecting) {
            connecting = false;
            std::unique_ptr<Transport> t;
            const int32_t rc = connector.Finish(t);
            if (rc) return Fail(rc, rc == err::kNotConnected);
            return Begin(std::move(t), s);
        }
        handshake->OnReadable();
    }

    void OnDeadline() {
        if (connecting) return Fail(err::kTimeout);
        handshake->TimedOut();
    }

    // Moves a finished link into `out`.
    int32_t Take(NetworkLink& out) {
        out.session = handshake->session();
        out.replyNo = handshake->replyNo();
        out.transport = std::move(transport);
        return 0;
    }

private:
    bool failed_ = false;
    int32_t error_ = 0;
    bool refusedConnect_ = false;
};

// Waits for the attempts' descriptors until the earliest of their deadlines
// and `wake`, then lets each take its step. TCP goes first, so that its word
// decides when both links move at once.
void Step(Attempt& tcp, Attempt& udp, Clock::time_point wake, const NetworkOpenSettings& s) {
    Attempt* attempts[2] = {&tcp, &udp};
    pollfd fds[2];
    Attempt* polled[2] = {nullptr, nullptr};
    nfds_t n = 0;
    for (Attempt* a : attempts) {
        if (!a->Pending()) continue;
        if (a->Deadline() < wake) wake = a->Deadline();
        fds[n] = pollfd{a->Fd(), a->Events(), 0};
        polled[n++] = a;
    }
    if (n == 0 && wake == Clock::time_point::max()) return;  // nothing to wait for
    const int r = ::poll(fds, n, MsUntil(wake));
    if (r < 0 && errno != EINTR) {
        for (nfds_t i = 0; i < n; ++i) polled[i]->Fail(err::kNotConnected);
        return;
    }
    const auto now = Clock::now();
    for (nfds_t i = 0; i < n; ++i) {
        if (r > 0 && fds[i].revents != 0) {
            polled[i]->OnReadable(s);
        } else if (now >= polled[i]->Deadline()) {
            polled[i]->OnDeadline();
        }
    }
}

// Ends the link that lost: a session the terminal opened on it gets CMD_EXIT
// so that it does not linger there. A UDP CMD_CONNECT still unanswered when
// TCP won gets as long again as TCP's answer took (the terminal answers both
// alike) to bring its session, which then ends the same way.
void Abandon(Attempt& a, const Attempt& winner) {
    if (!a.handshake) return;
    if (a.handshake->Pending() && a.transport && !a.transport->Framed() && winner.handshake) {
        const auto took = Clock::now() - winner.connectSent;
        auto until = Clock::now() + took + std::chrono::milliseconds(100);
        if (a.handshake->Deadline() < until) until = a.handshake->Deadline();
        while (a.handshake->Pending() && Clock::now() < until) {
            pollfd p{a.transport->Fd(), POLLIN, 0};
            const int r = ::poll(&p, 1, MsUntil(until));
            if (r < 0 && errno != EINTR) break;
            if (r > 0) a.handshake->OnReadable();
        }
    }
    if (a.handshake->session() != 0 && a.transport) a.handshake->SendExit();
    a.transport.reset();
}

}  // namespace

int32_t OpenNetworkLink(const std::string& host, uint16_t port, const NetworkOpenSettings& s, NetworkLink& out) {
    const auto start = Clock::now();
    Attempt tcp, udp;
    auto udpFrom = start;
    if (s.tcp) {
        tcp.started = true;
        const int32_t rc = tcp.connector.Start(host, port);
        // No such host (or no socket): UDP would fare no better.
        if (rc == err::kOpenFailed) return rc;
        if (rc) {
            tcp.Fail(rc, true);
        } else {
            tcp.connecting = true;
            tcp.connectDeadline = start + std::chrono::milliseconds(s.connectMs);
        }
        udpFrom = start + std::chrono::milliseconds(UdpHeadStartMs(s.connectMs, s.replyMs));
    }
    for (;;) {
        if (tcp.Ready()) {
            Abandon(udp, tcp);
            return tcp.Take(out);
        }
        // A word from the terminal over TCP (a refusal, a closed or garbled
        // stream) decides, as does a TCP-only open.
        if (tcp.started && tcp.Failed() && (!tcp.Silent() || !s.udp)) {
            Abandon(udp, tcp);
            return tcp.Error();
        }
        // The first link to finish wins; a refusal in words over UDP is the
        // terminal's answer too, which TCP would only repeat. A TCP
        // connection still waiting closes, ending its session.
        if (udp.Ready()) {
            Abandon(tcp, udp);
            return udp.Take(out);
        }
        if (udp.RefusedInWords()) {
            Abandon(tcp, udp);
            return udp.Error();
        }
        const bool tcpOut = !s.tcp || tcp.Failed();
        if (s.udp && !udp.started && (tcpOut || Clock::now() >= udpFrom)) {
            udp.started = true;
            std::unique_ptr<Transport> t;
            if (int32_t rc = OpenUdp(host, port, t)) {
                udp.Fail(rc);
            } else {
                udp.Begin(std::move(t), s);
            }
            continue;
        }
        if (tcpOut && udp.Failed()) return udp.Error();
        Step(tcp, udp, s.udp && !udp.started ? udpFrom : Clock::time_point::max(), s);
    }
}

}  // namespace varnel::zk

// Opening a ZK terminal over the network in the default mode: TCP, with UDP
// tried alongside once TCP has had its head start. Dead terminals cost one
// connect timeout and one reply wait at most; a terminal that answers only
// UDP is reached without waiting out TCP; a terminal that answers TCP stays on
// TCP and is left with no UDP session; the communication key works on either
// link; clients on separate threads do not disturb each other.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "zk_client_fixture.h"

using namespace varnel::test;
using namespace varnel::test::zkc;

namespace {

using Ms = std::chrono::milliseconds;

Ms Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
}

// The simulator ends a session on its own threads, a moment after the
// client's last packet: ask until the answer is "ok" or 15 s have passed.
std::string SessionsBecome(Terminal& t, const std::string& link, int count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string answer;
    for (;;) {
        answer = t.Control("sessions " + link + " " + std::to_string(count));
        if (answer == "ok" || std::chrono::steady_clock::now() > until) return answer;
        std::this_thread::sleep_for(Ms(50));
    }
}

// A loopback port where TCP connection requests go unanswered (a listener
// that never accepts, its one-place queue taken) and UDP datagrams vanish (a
// socket nobody reads): a terminal switched off behind a router.
class SwitchedOffTerminal {
public:
    SwitchedOffTerminal() {
        for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) Try();
    }
    ~SwitchedOffTerminal() { CloseAll(); }
    uint16_t Port() const { return port_; }

private:
    void Try() {
        CloseAll();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        port_ = ntohs(a.sin_port);
    }
    void CloseAll() {
        for (int* fd : {&filler_, &udp_, &listener_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }
    int listener_ = -1, udp_ = -1, filler_ = -1;
    uint16_t port_ = 0;
};

// The faults of a terminal that accepts TCP connections but answers only UDP.
const std::vector<std::string> kUdpOnlyTerminal = {"silent_at_command=CONNECT", "fault_link=tcp"};

TEST(ZkClientOpen, DeadTerminalsFailWithinOneConnectAndOneReplyWait) {
    // Each bound lies well above what the open costs now (silent: head start
    // + reply wait, 3.3 s; switched off: the larger of the connect timeout
    // and head start + reply wait, 2.5 s), and for the silent terminal below
    // the 6.3 s that waiting for TCP and then for UDP cost.
    struct Case {
        const char* name;
        bool switchedOff;
        int32_t connectMs, replyMs;
        Ms bound;
    };
    for (const Case& c :
         {Case{"silent on TCP and UDP", false, 300, 3000, Ms(5000)}, Case{"switched off", true, 1000, 2000, Ms(4800)}}) {
        SCOPED_TRACE(c.name);
        Terminal silent;
        SwitchedOffTerminal off;
        if (!c.switchedOff) {
            ASSERT_TRUE(silent.Start(Link::kTcp, StateJson(true, {}), {"silent_at_command=CONNECT"}));
        }
        const uint16_t port = c.switchedOff ? off.Port() : silent.Port();
        ASSERT_NE(port, 0);
        ZkClient client;
        client.SetTimeouts(c.connectMs, c.replyMs);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.zkOpenNetwork("127.0.0.1", port));
        EXPECT_LT(Since(start).count(), c.bound.count());
        EXPECT_EQ(LastError(client), -2);
        EXPECT_FALSE(client.IsConnected());
    }
}

// Nothing listens on the port: TCP is reset and UDP's port unreachable.
TEST(ZkClientOpen, RefusedConnectionFailsAtOnceInEveryMode) {
    const uint16_t port = FreeLoopbackPort();
    ASSERT_NE(port, 0);
    for (auto mode : {ZkClient::NetworkMode::kTcpThenUdp, ZkClient::NetworkMode::kTcpOnly,
                      ZkClient::NetworkMode::kUdpOnly}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ZkClient client;
        client.SetTimeouts(3000, 20000);
        client.SetNetworkMode(mode);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.zkOpenNetwork("127.0.0.1", port));
        EXPECT_LT(Since(start).count(), 2000);
        EXPECT_EQ(LastError(client), -1);
    }
}

TEST(ZkClientOpen, TerminalAnsweringOnlyUdpIsReachedWithoutWaitingOutTcp) {
    const auto punches = MakePunches(true, 40);
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, StateJson(true, punches), kUdpOnlyTerminal));
    {
        // A 20 s reply wait: trying TCP to its end first would take 20 s.
        ZkClient client;
        client.SetTimeouts(300, 20000);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.zkOpenNetwork("127.0.0.1", t.Port()));
        EXPECT_LT(Since(start).count(), 10000);
        EXPECT_EQ(t.Control("sessions udp 1"), "ok");
        EXPECT_EQ(SessionsBecome(t, "tcp", 0), "ok");
        ASSERT_TRUE(client.zkReadAllPunches(1));
        EXPECT_EQ(FirstDifference(punches, ReadAll(client, true)), "");
        client.zkDisconnect();
        EXPECT_EQ(SessionsBecome(t, "udp", 0), "ok");
    }
    // Pinned to TCP, the same terminal stays out of reach and UDP is not tried.
    ZkClient tcpOnly;
    tcpOnly.SetTimeouts(300, 500);
    tcpOnly.SetNetworkMode(ZkClient::NetworkMode::kTcpOnly);
    EXPECT_FALSE(tcpOnly.zkOpenNetwork("127.0.0.1", t.Port()));
    EXPECT_EQ(LastError(tcpOnly), -2);
    EXPECT_EQ(t.Control("sessions udp 0"), "ok");
}

TEST(ZkClientOpen, TerminalAnsweringTcpStaysOnTcpAndKeepsNoUdpSession) {
    // Fast: TCP answers within its head start and UDP is never tried. Slow
    // (every answer 1.5 s late): UDP is tried too, TCP still answers first,
    // and the session the terminal opens for the UDP try is ended.
    struct Case {
        const char* name;
        std::vector<std::string> faults;
    };
    const auto punches = MakePunches(true, 5);
    for (const Case& c : {Case{"fast", {}}, Case{"slow", {"delay_ms=1500"}}}) {
        SCOPED_TRACE(c.name);
        Terminal t;
        ASSERT_TRUE(t.Start(Link::kTcp, StateJson(true, punches), c.faults));
        ZkClient client;
        client.SetTimeouts(300, 6000);
        ASSERT_TRUE(client.zkOpenNetwork("127.0.0.1", t.Port()));
        EXPECT_EQ(t.Control("sessions tcp 1"), "ok");
        EXPECT_EQ(SessionsBecome(t, "udp", 0), "ok");
        EXPECT_TRUE(client.zkIsTftDevice(1));
        if (c.faults.empty()) {
            ASSERT_TRUE(client.zkReadAllPunches(1));
            EXPECT_EQ(FirstDifference(punches, ReadAll(client, true)), "");
        }
        EXPECT_EQ(t.Control("sessions tcp 1"), "ok");
        client.zkDisconnect();
        EXPECT_EQ(SessionsBecome(t, "tcp", 0), "ok");
    }
}

TEST(ZkClientOpen, CommunicationKeyWorksWhicheverLinkAnswers) {
    const auto punches = MakePunches(false, 12);
    json state = StateJson(false, punches);
    state["comm_key"] = 24680;
    struct Terminus {
        const char* name;
        std::vector<std::string> faults;
        const char* otherLink;
    };
    for (const Terminus& where :
         {Terminus{"answers TCP", {}, "udp"}, Terminus{"answers UDP only", kUdpOnlyTerminal, "tcp"}}) {
        SCOPED_TRACE(where.name);
        Terminal t;
        ASSERT_TRUE(t.Start(Link::kTcp, state, where.faults));
        struct Try {
            uint32_t key;
            int32_t error;
        };
        for (const Try& attempt : {Try{0, -9}, Try{24681, -11}, Try{24680, 0}}) {
            SCOPED_TRACE(attempt.key);
            ZkClient client;
            // A 20 s reply wait: the answer over UDP, a refusal included,
            // ends the open without waiting for TCP.
            client.SetTimeouts(300, 20000);
            client.SetCommKey(attempt.key);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(client.zkOpenNetwork("127.0.0.1", t.Port()), attempt.error == 0);
            EXPECT_LT(Since(start).count(), 10000);
            EXPECT_EQ(LastError(client), attempt.error);
            EXPECT_EQ(client.IsConnected(), attempt.error == 0);
            if (attempt.error != 0) continue;
            // The link that answered carries the session; the other holds none.
            EXPECT_EQ(SessionsBecome(t, where.otherLink, 0), "ok");
            ASSERT_TRUE(client.zkReadAllPunches(1));
            EXPECT_EQ(FirstDifference(punches, ReadAll(client, false)), "");
            client.zkDisconnect();
        }
    }
}

// Each thread its own client and terminal, all opening and reading at once:
// what one client does must not leak into another (run under the sanitizers).
TEST(ZkClientOpen, ClientsOnSeparateThreadsEachReachTheirOwnTerminal) {
    struct Site {
        bool tft;
        size_t punches;
        std::vector<std::string> faults;
        Terminal terminal;
        bool opened = false;
        int32_t error = 0;
        std::string difference = "not read";
    };
    Site sites[4] = {{true, 300, {}, {}}, {false, 200, {}, {}}, {true, 150, kUdpOnlyTerminal, {}},
                     {true, 10, {"silent_at_command=CONNECT"}, {}}};
    for (Site& s : sites) ASSERT_TRUE(s.terminal.Start(Link::kTcp, StateJson(s.tft, MakePunches(s.tft, s.punches)), s.faults));
    std::vector<std::thread> threads;
    for (Site& s : sites) {
        threads.emplace_back([&s] {
            ZkClient client;
            client.SetTimeouts(300, 2000);
            s.opened = client.zkOpenNetwork("127.0.0.1", s.terminal.Port());
            client.zkLastError(s.error);
            if (s.opened && client.zkReadAllPunches(1))
                s.difference = FirstDifference(MakePunches(s.tft, s.punches), ReadAll(client, s.tft));
            client.zkDisconnect();
        });
    }
    for (auto& th : threads) th.join();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(sites[i].opened);
        EXPECT_EQ(sites[i].difference, "");
    }
    EXPECT_FALSE(sites[3].opened);
    EXPECT_EQ(sites[3].error, -2);
}

}  // namespace

// A terminal that means harm cannot hold the client long or make it hold
// much: a size above what a terminal holds is refused before anything is
// allocated, a transfer whose data stops coming fails after the reply
// timeout however many empty packets keep arriving, and a stop ends a
// transfer under way. The terminal is our hostile fixture over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_protocol.h"
#include "support/hostile_terminal.h"

using namespace varnel;
using namespace varnel::test;
namespace err = varnel::zk::err;

namespace {

int32_t LastError(zk::ZkClient& c) {
    int32_t code = 12345;
    c.zkLastError(code);
    return code;
}

bool Open(zk::ZkClient& c, const HostileTerminal& t, int32_t replyMs = 5000) {
    c.SetTimeouts(2000, replyMs);
    c.SetNetworkMode(zk::ZkClient::NetworkMode::kTcpOnly);
    return c.zkOpenNetwork("127.0.0.1:" + std::to_string(t.Port()), 4370);
}

// Announced sizes above what the terminal (or any terminal) can hold are
// refused at once: no chunk is asked for, nothing is held.
TEST(ZkHostile, ASizeAboveWhatATerminalHoldsIsRefusedBeforeAnyData) {
    struct Case {
        uint32_t announce, capacity;
    };
    const Case cases[] = {
        {(64u << 20) + 4, 0},              // no capacity reported: the largest terminal's bound
        {(64u << 20) + 4, 5000000},        // a capacity beyond any terminal: the same bound
        {40 * 100000 + 4 + 40, 100000},    // one record more than the reported capacity holds
        {40 * 1000000 + 4 + 40, 0},        // one record more than the largest terminal holds
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.announce) + " / " + std::to_string(k.capacity));
        HostileTerminal t;
        ASSERT_TRUE(t.Start({k.announce, k.capacity, 50, 1000}));
        zk::ZkClient c;
        ASSERT_TRUE(Open(c, t));
        EXPECT_FALSE(c.zkReadAllPunches(1));
        EXPECT_EQ(LastError(c), err::kTooLarge);
        EXPECT_EQ(c.LogBytes(), 0u);
        EXPECT_EQ(t.BytesSent(), 0u);
    }
}

// Packets keep coming but carry no data: each would satisfy a per-packet
// wait, yet the transfer fails once the reply timeout passes without data.
TEST(ZkHostile, EmptyDataPacketsDoNotKeepATransferAlive) {
    HostileTerminal t;
    ASSERT_TRUE(t.Start({40 * 10000 + 4, 100000, 50, 0}));
    zk::ZkClient c;
    ASSERT_TRUE(Open(c, t, 600));
    EXPECT_FALSE(c.zkReadAllPunches(1));
    EXPECT_EQ(LastError(c), err::kTimeout);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.LogBytes(), 0u);
}

// Data that keeps trickling in keeps the transfer going (a slow link is no
// fault), until the operator stops it: the read ends with the stop's code,
// the session is closed, and nothing of the log is kept.
TEST(ZkHostile, AStopEndsATransferThatKeepsTrickling) {
    HostileTerminal t;
    ASSERT_TRUE(t.Start({40 * 100000 + 4, 100000, 20, 1000}));
    zk::ZkClient c;
    ASSERT_TRUE(Open(c, t, 500));
    std::atomic<bool> stop{false};
    c.SetStopCheck([&] { return stop.load(); });
    std::thread person([&] {
        // Stopped well after a reply timeout has passed: the trickle alone
        // kept the transfer alive until then.
        while (t.BytesSent() < 60 * 1000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
    });
    EXPECT_FALSE(c.zkReadAllPunches(1));
    person.join();
    EXPECT_EQ(LastError(c), err::kStopped);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.LogBytes(), 0u);
    EXPECT_LT(t.BytesSent(), 40u * 100000);
}

}  // namespace

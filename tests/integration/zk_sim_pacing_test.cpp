// varnel-sim's ZK terminal as real terminals send: the pacing settings seen
// on the wire, and a terminal that keeps a communication key.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sdk/zk/zk_protocol.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "zk_raw_client.h"

using namespace varnel::test;
using namespace varnel::test::zkraw;

namespace {

std::string Punches(int n) {
    std::string s = R"({"kind": "LCD", "punches": [)";
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        s += R"({"user": ")" + std::to_string(i + 1) + R"(", "time": "2026-03-01 08:00:00"})";
    }
    return s + "]";
}

class ZkSimPacing : public ::testing::Test {
protected:
    uint16_t Start(const std::string& state, const std::vector<std::string>& pacing) {
        WriteFile(dir.File("zk.json"), state);
        std::string error;
        const uint16_t port = StartZkSim(sim, dir.File("zk.json"), {}, error, pacing);
        EXPECT_NE(port, 0) << error;
        return port;
    }
    TempFolder dir;
    SimProcess sim;
};

TEST_F(ZkSimPacing, DataPacketsOfTheSetSizeCountedInTheSessionField) {
    // 3,000 LCD records: 48,004 bytes, one chunk.
    const uint16_t port = Start(Punches(3000) + "}", {"data_packet_bytes=1008", "session_counter=1"});
    ASSERT_NE(port, 0);
    RawZk zk(Link::Tcp, port);
    ASSERT_TRUE(zk.Connect());
    const uint16_t session = zk.session;
    Bytes ask = {1, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto announced = zk.Ask(DATA_WRRQ, ask);
    ASSERT_TRUE(announced && announced->code == ACK_OK && announced->data.size() >= 5);
    const uint32_t total = U32(announced->data.data() + 1);
    EXPECT_EQ(total, 4u + 3000 * 16);
    Bytes rdy;
    Add32(rdy, 0);
    Add32(rdy, total);
    ASSERT_TRUE(zk.Send(DATA_RDY, rdy));
    const uint16_t asked = zk.replyNo++;
    auto prepare = zk.Recv();
    ASSERT_TRUE(prepare);
    EXPECT_EQ(prepare->code, PREPARE_DATA);
    EXPECT_EQ(prepare->session, session);
    size_t got = 0;
    uint16_t counter = 0;
    for (;;) {
        auto p = zk.Recv();
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->checksumOk);
        EXPECT_EQ(p->reply, asked);
        if (p->code != DATA) {
            EXPECT_EQ(p->code, ACK_OK);
            EXPECT_EQ(p->session, session);
            break;
        }
        EXPECT_EQ(p->session, counter++);
        EXPECT_LE(p->data.size(), 1008u);
        got += p->data.size();
    }
    EXPECT_EQ(got, total);
    EXPECT_EQ(counter, (total + 1007) / 1008);
}

TEST_F(ZkSimPacing, ConnectReplyIsFollowedByOneByteOnTcpAndUdp) {
    const uint16_t port = Start(Punches(1) + "}", {"realistic"});
    ASSERT_NE(port, 0);
    // UDP: the byte rides in the datagram, which still checks out.
    {
        RawZk zk(Link::Udp, port);
        auto c = zk.Connect();
        ASSERT_TRUE(c);
        EXPECT_EQ(c->code, ACK_OK);
        EXPECT_TRUE(c->checksumOk);
        EXPECT_EQ(c->data, Bytes({0}));
    }
    // TCP: nine bytes after a frame prefix that says eight.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const Bytes connect = {0x50, 0x50, 0x82, 0x7d, 8, 0, 0, 0, 0xe8, 0x03, 0x17, 0xfc, 0, 0, 0, 0};
    ASSERT_EQ(::send(fd, connect.data(), connect.size(), MSG_NOSIGNAL), static_cast<ssize_t>(connect.size()));
    Bytes got;
    while (got.size() < 17) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        uint8_t buf[64];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    ::close(fd);
    ASSERT_EQ(got.size(), 17u);
    EXPECT_EQ(U32(got.data() + 4), 8u);
    EXPECT_EQ(U16(got.data() + 8), ACK_OK);
    EXPECT_EQ(got[16], 0);
}

TEST_F(ZkSimPacing, AKeyedTerminalTalksOnlyAfterTheRightKey) {
    const uint16_t port = Start(Punches(2) + R"(, "comm_key": 270517})", {});
    ASSERT_NE(port, 0);
    for (Link link : {Link::Tcp, Link::Udp}) {
        RawZk zk(link, port);
        ASSERT_TRUE(zk.Send(CONNECT));
        zk.replyNo = 1;
        auto c = zk.Recv();
        ASSERT_TRUE(c);
        EXPECT_EQ(c->code, ACK_UNAUTH);
        ASSERT_NE(c->session, 0);
        zk.session = c->session;
        // Nothing but CMD_AUTH is answered before the key.
        EXPECT_EQ(zk.Answer(GET_VERSION).code, ACK_UNAUTH);
        uint8_t key[4];
        varnel::zk::MakeCommKey(270518, zk.session, 50, key);
        EXPECT_EQ(zk.Answer(AUTH, Bytes(key, key + 4)).code, ACK_UNAUTH);
        EXPECT_EQ(zk.Answer(AUTH, Bytes(key, key + 3)).code, ACK_UNAUTH);
        EXPECT_EQ(zk.Answer(GET_VERSION).code, ACK_UNAUTH);
        // Any tick value the client chose: the terminal reads it from byte 2.
        varnel::zk::MakeCommKey(270517, zk.session, 0xA7, key);
        EXPECT_EQ(zk.Answer(AUTH, Bytes(key, key + 4)).code, ACK_OK);
        auto v = zk.Ask(GET_VERSION);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->code, ACK_OK);
        EXPECT_EQ(v->session, zk.session);
    }
}

}  // namespace

namespace {

TEST(ZkSimPacingOptions, AnUnknownOrBadSettingStopsTheSimulatorAtStart) {
    TempFolder dir;
    WriteFile(dir.File("zk.json"), R"({"kind": "TFT", "punches": []})");
    for (const char* bad : {"bogus", "segment_bytes=x", "data_packet_bytes=0", "session_counter=2", "packet_gap_us="}) {
        SimProcess sim;
        std::string error;
        EXPECT_FALSE(sim.Start({"--zk", "127.0.0.1:" + std::to_string(FreeLoopbackPort()), "--state",
                                dir.File("zk.json"), "--pacing", bad},
                               error))
            << bad;
        EXPECT_NE(error.find("pacing"), std::string::npos) << bad << ": " << error;
    }
}

}  // namespace

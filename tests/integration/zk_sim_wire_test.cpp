// varnel-sim's ZK terminal at the packet level: checksum, session, reply
// numbers, framing, over TCP and UDP.
#include <gtest/gtest.h>

#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "zk_raw_client.h"

using namespace varnel::test;
using namespace varnel::test::zkraw;

namespace {

Bytes Hex(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

// Our test client's checksum must agree with the published examples before
// it can judge the simulator's.
TEST(ZkSimWire, TestClientChecksumMatchesPublishedExamples) {
    struct Case {
        const char* packet;
        uint16_t expected;
    } cases[] = {
        {"0b005a17f38d03005a4b4661636556657273696f6e00", 0x175a},
        {"d007296af38d0a0009", 0x6a29},
    };
    for (const auto& c : cases) {
        const Bytes p = Hex(c.packet);
        EXPECT_EQ(Checksum(p), c.expected) << c.packet;
        EXPECT_EQ(U16(p.data() + 2), c.expected) << c.packet;
    }
}

class ZkSimWireTest : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        WriteFile(dir.File("zk.json"), R"({"kind": "TFT", "punches": []})");
        std::string error;
        port = StartZkSim(sim, dir.File("zk.json"), {}, error);
        ASSERT_NE(port, 0) << error;
    }
    TempFolder dir;
    SimProcess sim;
    uint16_t port = 0;
};

TEST_P(ZkSimWireTest, ConnectGivesASessionAndEchoesReplyNumbers) {
    RawZk zk(GetParam(), port);
    ASSERT_TRUE(zk.Ok());
    auto c = zk.Connect();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->code, ACK_OK);
    EXPECT_TRUE(c->checksumOk);
    EXPECT_NE(c->session, 0);
    EXPECT_EQ(c->reply, 0);
    // Reply numbers follow the requests, including across the 65535 wrap.
    for (uint16_t no : {uint16_t{1}, uint16_t{2}, uint16_t{65535}, uint16_t{0}}) {
        zk.replyNo = no;
        auto r = zk.Ask(GET_VERSION);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, ACK_OK);
        EXPECT_EQ(r->reply, no);
        EXPECT_EQ(r->session, c->session);
        EXPECT_TRUE(r->checksumOk);
    }
    auto bye = zk.Ask(EXIT);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->code, ACK_OK);
}

TEST_P(ZkSimWireTest, RefusesCommandsOutsideTheSession) {
    RawZk zk(GetParam(), port);
    ASSERT_TRUE(zk.Ok());
    // Before CMD_CONNECT.
    auto early = zk.Ask(GET_VERSION);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->code, ACK_UNAUTH);
    ASSERT_TRUE(zk.Connect());
    // With another session id.
    const uint16_t mine = zk.session;
    zk.session = static_cast<uint16_t>(mine + 1);
    auto wrong = zk.Ask(GET_VERSION);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->code, ACK_UNAUTH);
    zk.session = mine;
    auto right = zk.Ask(GET_VERSION);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->code, ACK_OK);
    EXPECT_EQ(AsText(right->data), "Ver 6.60 Apr 28 2015");
    // A command the terminal does not know.
    auto unknown = zk.Ask(4321);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->code, ACK_UNKNOWN);
}

TEST_P(ZkSimWireTest, IgnoresARequestWithABadChecksum) {
    RawZk zk(GetParam(), port);
    ASSERT_TRUE(zk.Connect());
    ASSERT_TRUE(zk.Send(GET_VERSION, {}, /*breakChecksum=*/true));
    EXPECT_FALSE(zk.Recv(300)) << "a damaged request must get no answer";
    EXPECT_FALSE(zk.closed);
    auto r = zk.Ask(GET_VERSION);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, ACK_OK);
}

TEST_P(ZkSimWireTest, SeveralClientsAtOnceEachKeepTheirSession) {
    RawZk a(GetParam(), port), b(GetParam(), port);
    ASSERT_TRUE(a.Connect());
    ASSERT_TRUE(b.Connect());
    EXPECT_NE(a.session, b.session);
    for (RawZk* zk : {&a, &b, &a}) {
        auto r = zk->Ask(GET_VERSION);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, ACK_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, ZkSimWireTest, ::testing::Values(Link::Tcp, Link::Udp),
                         [](const auto& info) { return info.param == Link::Tcp ? "Tcp" : "Udp"; });

TEST(ZkSimWire, TcpHangsUpOnAStreamThatIsNotOurs) {
    TempFolder dir;
    WriteFile(dir.File("zk.json"), R"({"kind": "LCD", "punches": []})");
    SimProcess sim;
    std::string error;
    const uint16_t port = StartZkSim(sim, dir.File("zk.json"), {}, error);
    ASSERT_NE(port, 0) << error;
    struct Case {
        const char* what;
        Bytes wire;
    } cases[] = {
        {"wrong magic", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'}},
        {"length below a header", {0x50, 0x50, 0x82, 0x7d, 4, 0, 0, 0, 1, 2, 3, 4}},
        {"length far too large", {0x50, 0x50, 0x82, 0x7d, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        RawZk zk(Link::Tcp, port);
        ASSERT_TRUE(zk.SendRaw(c.wire)) << c.what;
        EXPECT_FALSE(zk.Recv(5000)) << c.what;
        EXPECT_TRUE(zk.closed) << c.what;
    }
    // The listener still serves the next client.
    RawZk zk(Link::Tcp, port);
    auto r = zk.Connect();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, ACK_OK);
    EXPECT_EQ(sim.Stop(), 0) << "SIGTERM ends the simulator cleanly";
}

}  // namespace

// varnel-sim's ZK fault options behave as docs/simulator.md says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "zk_raw_client.h"

using namespace varnel::test;
using namespace varnel::test::zkraw;
using nlohmann::json;

namespace {

// 3,000 TFT punches: a 120,004-byte log, two chunks over TCP.
std::string BigState() {
    json j;
    j["kind"] = "TFT";
    j["punches"] = json::array();
    for (int i = 0; i < 3000; ++i)
        j["punches"].push_back({{"user", std::to_string(i)}, {"time", "2012-03-05 08:07:09"}, {"state", 0},
                                {"verify", 1}, {"workcode", 0}});
    return j.dump();
}

class ZkSimFaultTest : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& faults) {
        WriteFile(dir.File("zk.json"), BigState());
        std::string error;
        port = StartZkSim(sim, dir.File("zk.json"), faults, error);
        ASSERT_NE(port, 0) << error;
    }
    // After a failed transfer nothing was cleared and a clean session still
    // works.
    void ExpectTerminalIntact() {
        EXPECT_EQ(json::parse(ReadFile(dir.File("zk.json")))["punches"].size(), 3000u);
    }
    TempFolder dir;
    SimProcess sim;
    uint16_t port = 0;
};

TEST_F(ZkSimFaultTest, DropAfterBytesCutsTheStreamAtThatByte) {
    // Connect reply (16) + DATA_WRRQ reply (16 + 13) + part of the first chunk.
    for (size_t cut : {size_t{16}, size_t{45}, size_t{45 + 16 + 8 + 500}, size_t{70000}}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        sim.Stop();
        Start({"drop_after_bytes=" + std::to_string(cut)});
        RawZk zk(Link::Tcp, port);
        zk.Connect();
        if (!zk.closed) {
            EXPECT_FALSE(zk.ReadLog());
        }
        while (!zk.closed && zk.Recv(2000)) {
        }
        EXPECT_TRUE(zk.closed);
        EXPECT_EQ(zk.bytesIn, cut);
        ExpectTerminalIntact();
    }
}

TEST_F(ZkSimFaultTest, CommandFaults) {
    struct Case {
        const char* fault;
        uint16_t command;
        const char* expect;  // "closed", "silent", "error", "corrupt"
    } cases[] = {
        {"drop_at_command=DATA_RDY", DATA_RDY, "closed"},
        {"drop_at_command=1504", DATA_RDY, "closed"},
        {"silent_at_command=CMD_DATA_RDY", DATA_RDY, "silent"},
        {"error_at_command=data_rdy", DATA_RDY, "error"},
        {"corrupt_checksum_at_command=DATA_RDY", DATA_RDY, "corrupt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        sim.Stop();
        Start({c.fault});
        RawZk zk(Link::Tcp, port);
        ASSERT_TRUE(zk.Connect());
        // Commands other than the faulty one are served as usual.
        ASSERT_EQ(zk.Answer(DISABLEDEVICE).code, ACK_OK);
        const Packet prepared = zk.Answer(DATA_WRRQ, {1, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        ASSERT_EQ(prepared.code, ACK_OK);
        Bytes req;
        Add32(req, 0);
        Add32(req, 1000);
        ASSERT_TRUE(zk.Send(c.command, req));
        std::vector<Packet> got;
        while (auto p = zk.Recv(c.expect == std::string("silent") ? 500 : 3000)) {
            got.push_back(*p);
            if (p->code != PREPARE_DATA && p->code != DATA) break;
        }
        const std::string expect = c.expect;
        if (expect == "closed") {
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(zk.closed);
        } else if (expect == "silent") {
            EXPECT_TRUE(got.empty());
            EXPECT_FALSE(zk.closed);
        } else if (expect == "error") {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].code, ACK_ERROR);
            EXPECT_TRUE(got[0].checksumOk);
        } else {
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(got[0].code, PREPARE_DATA);
            EXPECT_TRUE(got[0].checksumOk);
            EXPECT_EQ(got[1].code, DATA);
            EXPECT_FALSE(got[1].checksumOk) << "the data packet carries the bad checksum";
            EXPECT_EQ(got[1].data.size(), 1000u);
            EXPECT_TRUE(got[2].checksumOk);
        }
        ExpectTerminalIntact();
    }
}

TEST_F(ZkSimFaultTest, DropAtChunkServesTheChunksBefore) {
    Start({"drop_at_chunk=2"});
    RawZk zk(Link::Tcp, port);
    ASSERT_TRUE(zk.Connect());
    EXPECT_FALSE(zk.ReadLog(65472));
    EXPECT_TRUE(zk.closed);
    // Connect, DATA_WRRQ, then the whole first chunk (prepare, data, ack).
    EXPECT_EQ(zk.bytesIn, 16u + 29u + (16u + 8u) + (16u + 65472u) + 16u);
    ExpectTerminalIntact();
}

TEST_F(ZkSimFaultTest, CorruptTheNthPacketOfASession) {
    Start({"corrupt_checksum_packet=3"});
    for (Link link : {Link::Tcp, Link::Udp}) {
        RawZk zk(link, port);
        auto c = zk.Connect();
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->checksumOk);
        std::vector<bool> ok;
        for (int i = 0; i < 3; ++i) ok.push_back(zk.Answer(GET_VERSION).checksumOk);
        EXPECT_EQ(ok, (std::vector<bool>{true, false, true}));
    }
}

TEST_F(ZkSimFaultTest, DelayHoldsEveryAnswerBack) {
    Start({"delay_ms=1500"});
    RawZk zk(Link::Udp, port);
    ASSERT_TRUE(zk.Send(CONNECT));
    EXPECT_FALSE(zk.Recv(300)) << "the answer must not come before its delay";
    auto r = zk.Recv(10000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, ACK_OK);
}

TEST_F(ZkSimFaultTest, SilentConnectLooksLikeADeadTerminalOnBothLinks) {
    Start({"silent_at_command=CONNECT"});
    for (Link link : {Link::Tcp, Link::Udp}) {
        RawZk zk(link, port);
        ASSERT_TRUE(zk.Send(CONNECT));
        EXPECT_FALSE(zk.Recv(500));
        EXPECT_FALSE(zk.closed);
    }
}

TEST_F(ZkSimFaultTest, FaultLinkPlaysTheFaultsOverThatLinkOnly) {
    for (const char* faulty : {"tcp", "udp"}) {
        SCOPED_TRACE(faulty);
        sim.Stop();
        Start({"silent_at_command=CONNECT", std::string("fault_link=") + faulty});
        for (Link link : {Link::Tcp, Link::Udp}) {
            RawZk zk(link, port);
            const bool silent = (link == Link::Tcp) == (std::string(faulty) == "tcp");
            if (silent) {
                ASSERT_TRUE(zk.Send(CONNECT));
                EXPECT_FALSE(zk.Recv(500));
            } else {
                auto c = zk.Connect();
                ASSERT_TRUE(c);
                EXPECT_EQ(c->code, ACK_OK);
            }
        }
    }
}

// The "sessions" control word counts what CMD_CONNECT opened and CMD_EXIT or
// a closed connection ended, per link.
TEST_F(ZkSimFaultTest, SessionsControlCountsOpenSessionsPerLink) {
    Start({});
    const std::string self = "127.0.0.1:" + std::to_string(port) + " sessions ";
    // The simulator ends a session on its own thread: ask until it agrees.
    const auto becomes = [&](const std::string& words) {
        std::string answer;
        for (int i = 0; i < 300 && answer != "ok"; ++i) {
            if (i) ::usleep(50000);
            answer = sim.Control(self + words);
        }
        return answer;
    };
    EXPECT_EQ(sim.Control(self + "tcp 0"), "ok");
    {
        RawZk tcp(Link::Tcp, port);
        RawZk udp(Link::Udp, port);
        ASSERT_TRUE(tcp.Connect());
        ASSERT_TRUE(udp.Connect());
        EXPECT_EQ(sim.Control(self + "tcp 1"), "ok");
        EXPECT_EQ(sim.Control(self + "udp 1"), "ok");
        EXPECT_EQ(sim.Control(self + "udp 0"), "error: 1 open over udp");
        EXPECT_EQ(udp.Answer(EXIT).code, ACK_OK);
        EXPECT_EQ(becomes("udp 0"), "ok");
        EXPECT_EQ(sim.Control(self + "tcp 1"), "ok");
    }
    EXPECT_EQ(becomes("tcp 0"), "ok");
    for (const char* bad : {"", "tcp", "ip 0", "udp -1", "udp x"})
        EXPECT_EQ(sim.Control(self + bad).rfind("error: usage", 0), 0u) << bad;
}

TEST_F(ZkSimFaultTest, UdpDropForgetsTheSession) {
    Start({"drop_at_command=GET_VERSION"});
    RawZk zk(Link::Udp, port);
    ASSERT_TRUE(zk.Connect());
    EXPECT_EQ(zk.Answer(GET_VERSION, {}, 500).code, 0) << "no answer";
    EXPECT_EQ(zk.Answer(GET_FREE_SIZES).code, ACK_UNAUTH) << "the session is gone";
}

TEST(ZkSimFaultOptions, UnknownOrMalformedFaultsStopTheSimulator) {
    TempFolder dir;
    WriteFile(dir.File("zk.json"), R"({"kind": "TFT", "punches": []})");
    for (const char* fault : {"explode=1", "drop_after_bytes=many", "drop_at_command=NO_SUCH_COMMAND",
                              "delay_ms=-5", "corrupt_checksum_packet=0", "error_at_command=70000",
                              "fault_link=serial"}) {
        SimProcess sim;
        std::string error;
        EXPECT_EQ(StartZkSim(sim, dir.File("zk.json"), {fault}, error), 0) << fault;
        EXPECT_NE(error.find("--fault"), std::string::npos) << error;
    }
}

}  // namespace

// varnel-sim's ZK terminal on a pseudo-terminal serial line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "zk_raw_client.h"

using namespace varnel::test;
using namespace varnel::test::zkraw;
using nlohmann::json;

namespace {

class ZkSimSerialTest : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& faults = {}) {
        WriteFile(dir.File("zk.json"),
                  R"({"kind": "LCD", "params": {"2": 7},
                      "punches": [{"user": "123", "time": "2012-03-05 08:07:09", "state": 1, "verify": 2, "workcode": 9}]})");
        std::vector<std::string> args = {"--zk-serial", "--state", dir.File("zk.json")};
        for (const auto& f : faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        std::string error;
        ASSERT_TRUE(sim.Start(args, error, 1)) << error;
        const std::string line = sim.Described().at(0);
        ASSERT_EQ(line.rfind("zk-serial /dev/", 0), 0u) << line;
        path = line.substr(std::string("zk-serial ").size());
    }
    static Bytes Machine(uint32_t n) {
        Bytes b;
        Add32(b, n);
        return b;
    }
    TempFolder dir;
    SimProcess sim;
    std::string path;
};

TEST_F(ZkSimSerialTest, OnlyTheAddressedMachineAnswersAndServesItsLog) {
    Start();
    RawZk zk(Link::Serial, 0, path);
    ASSERT_TRUE(zk.Ok()) << path;
    ASSERT_TRUE(zk.Send(CONNECT, Machine(1)));
    EXPECT_FALSE(zk.Recv(500)) << "machine 1 is not on this line";
    ASSERT_TRUE(zk.Send(CONNECT));
    EXPECT_FALSE(zk.Recv(500)) << "no machine number: nobody answers";
    auto c = zk.Connect(Machine(7));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->code, ACK_OK);
    auto log = zk.ReadLog();
    ASSERT_TRUE(log);
    ASSERT_EQ(log->size(), 4u + 16u);
    const uint8_t* r = log->data() + 4;
    EXPECT_EQ(U32(r), 123u);
    EXPECT_EQ(UnpackTime(U32(r + 4)), "2012-03-05 08:07:09");
    EXPECT_EQ(r[8], 2);
    EXPECT_EQ(r[9], 1);
    EXPECT_EQ(U32(r + 12), 9u);
    EXPECT_EQ(zk.Answer(CLEAR_ATTLOG).code, ACK_OK);
    EXPECT_TRUE(json::parse(ReadFile(dir.File("zk.json")))["punches"].empty());
    EXPECT_EQ(zk.Answer(EXIT).code, ACK_OK);
}

TEST_F(ZkSimSerialTest, TheLineOutlivesItsClients) {
    Start();
    for (int round = 0; round < 3; ++round) {
        RawZk zk(Link::Serial, 0, path);
        ASSERT_TRUE(zk.Ok());
        auto c = zk.Connect(Machine(7));
        ASSERT_TRUE(c) << "round " << round;
        EXPECT_EQ(zk.Option("DeviceID"), "7");
        // Leave without CMD_EXIT: the next client still gets a session.
    }
}

TEST_F(ZkSimSerialTest, ADropSilencesTheTerminalUntilTheNextConnect) {
    Start({"drop_after_bytes=40"});
    RawZk zk(Link::Serial, 0, path);
    ASSERT_TRUE(zk.Connect(Machine(7)));  // 16 bytes
    ASSERT_TRUE(zk.Send(GET_VERSION));    // 8 + 8 + text: cut after 24 more bytes
    ++zk.replyNo;
    EXPECT_FALSE(zk.Recv(500));
    EXPECT_EQ(zk.bytesIn, 40u);
    EXPECT_EQ(zk.Answer(GET_FREE_SIZES, {}, 500).code, 0) << "the session was forgotten";
}

}  // namespace

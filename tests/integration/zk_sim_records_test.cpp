// varnel-sim's ZK attendance log: both record layouts, small and large
// transfers over TCP and UDP, clearing, and the transfer's refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "zk_raw_client.h"

using namespace varnel::test;
using namespace varnel::test::zkraw;
using nlohmann::json;

namespace {

struct Expected {
    std::string user;
    std::string time;
    int state, verify, workcode;
};

// Punches whose fields all differ, including the extremes each layout holds.
std::vector<Expected> MakePunches(bool tft, size_t count) {
    std::vector<Expected> out;
    for (size_t i = 0; i < count; ++i) {
        Expected e;
        if (tft) {
            e.user = i % 7 == 0 ? std::string(24, static_cast<char>('A' + i % 26)) : "E" + std::to_string(i);
        } else {
            e.user = i % 7 == 0 ? "4294967295" : std::to_string(i * 37 + 1);
        }
        char t[32];
        std::snprintf(t, sizeof t, "%04zu-%02zu-%02zu %02zu:%02zu:%02zu", 2000 + i % 100, 1 + i % 12, 1 + i % 28,
                      i % 24, (i * 7) % 60, (i * 13) % 60);
        e.time = t;
        e.state = static_cast<int>(i % 6);
        e.verify = static_cast<int>((i * 5 + 3) % 16);
        e.workcode = static_cast<int>(i * 101 % 1000000);
        out.push_back(e);
    }
    return out;
}

std::string StateText(bool tft, const std::vector<Expected>& punches) {
    json j;
    j["kind"] = tft ? "TFT" : "LCD";
    j["punches"] = json::array();
    for (const auto& p : punches)
        j["punches"].push_back(
            {{"user", p.user}, {"time", p.time}, {"state", p.state}, {"verify", p.verify}, {"workcode", p.workcode}});
    return j.dump();
}

// Decodes a log buffer by the record layout of the display kind.
std::vector<Expected> Decode(bool tft, const Bytes& b, std::string& problem) {
    std::vector<Expected> out;
    if (b.size() < 4) {
        problem = "buffer shorter than its size field";
        return out;
    }
    const size_t recordSize = tft ? 40 : 16;
    const uint32_t size = U32(b.data());
    if (size != b.size() - 4 || size % recordSize) {
        problem = "records size " + std::to_string(size) + " does not fit a buffer of " + std::to_string(b.size());
        return out;
    }
    for (size_t off = 4; off < b.size(); off += recordSize) {
        const uint8_t* r = b.data() + off;
        Expected e;
        if (tft) {
            e.user = std::string(reinterpret_cast<const char*>(r + 2), strnlen(reinterpret_cast<const char*>(r + 2), 24));
            e.verify = r[26];
            e.time = UnpackTime(U32(r + 27));
            e.state = r[31];
            e.workcode = static_cast<int>(U32(r + 32));
        } else {
            e.user = std::to_string(U32(r));
            e.time = UnpackTime(U32(r + 4));
            e.verify = r[8];
            e.state = r[9];
            e.workcode = static_cast<int>(U32(r + 12));
            if (U16(r + 10) != 0) problem = "reserved bytes of an LCD record are not 0";
        }
        out.push_back(e);
    }
    return out;
}

void ExpectSame(const std::vector<Expected>& want, const std::vector<Expected>& got) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(got[i].user, want[i].user);
        EXPECT_EQ(got[i].time, want[i].time);
        EXPECT_EQ(got[i].state, want[i].state);
        EXPECT_EQ(got[i].verify, want[i].verify);
        EXPECT_EQ(got[i].workcode, want[i].workcode);
        if (::testing::Test::HasFailure()) return;  // one broken record is enough to show
    }
}

struct LogCase {
    bool tft;
    Link link;
    size_t count;
};

class ZkSimLogTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(ZkSimLogTest, DeliversEveryRecordIntactThenClears) {
    const LogCase c = GetParam();
    TempFolder dir;
    const auto punches = MakePunches(c.tft, c.count);
    WriteFile(dir.File("zk.json"), StateText(c.tft, punches));
    SimProcess sim;
    std::string error;
    const uint16_t port = StartZkSim(sim, dir.File("zk.json"), {}, error);
    ASSERT_NE(port, 0) << error;

    RawZk zk(c.link, port);
    ASSERT_TRUE(zk.Connect());
    auto platform = zk.Option("~Platform");
    ASSERT_TRUE(platform);
    EXPECT_EQ(platform->find("TFT") != std::string::npos, c.tft) << *platform;
    ASSERT_EQ(zk.Answer(DISABLEDEVICE).code, ACK_OK);
    auto log = zk.ReadLog(c.link == Link::Udp ? 16384 : 65472);
    ASSERT_TRUE(log) << "transfer failed";
    std::string problem;
    const auto got = Decode(c.tft, *log, problem);
    EXPECT_EQ(problem, "");
    ExpectSame(punches, got);

    // Clearing empties the log on the terminal and in its state file.
    auto cleared = zk.Ask(CLEAR_ATTLOG);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->code, ACK_OK);
    EXPECT_TRUE(json::parse(ReadFile(dir.File("zk.json")))["punches"].empty());
    auto again = zk.ReadLog();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(zk.Answer(ENABLEDEVICE).code, ACK_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ZkSimLogTest,
    ::testing::Values(LogCase{true, Link::Tcp, 0}, LogCase{true, Link::Tcp, 3}, LogCase{true, Link::Tcp, 50000},
                      LogCase{false, Link::Tcp, 0}, LogCase{false, Link::Tcp, 3}, LogCase{false, Link::Tcp, 50000},
                      LogCase{true, Link::Udp, 3}, LogCase{true, Link::Udp, 50000}, LogCase{false, Link::Udp, 50000}),
    [](const auto& info) {
        return std::string(info.param.tft ? "Tft" : "Lcd") + (info.param.link == Link::Tcp ? "Tcp" : "Udp") +
               std::to_string(info.param.count);
    });

TEST(ZkSimLog, OlderDirectReadSendsTheSameBuffer) {
    TempFolder dir;
    const auto punches = MakePunches(false, 200);
    WriteFile(dir.File("zk.json"), StateText(false, punches));
    SimProcess sim;
    std::string error;
    const uint16_t port = StartZkSim(sim, dir.File("zk.json"), {}, error);
    ASSERT_NE(port, 0) << error;
    RawZk zk(Link::Udp, port);
    ASSERT_TRUE(zk.Connect());
    const Packet prep = zk.Answer(ATTLOG_RRQ);
    ASSERT_EQ(prep.code, PREPARE_DATA);
    ASSERT_GE(prep.data.size(), 4u);
    const uint32_t total = U32(prep.data.data());
    Bytes buffer;
    for (;;) {
        auto p = zk.Recv();
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->checksumOk);
        if (p->code == ACK_OK) break;
        ASSERT_EQ(p->code, DATA);
        buffer.insert(buffer.end(), p->data.begin(), p->data.end());
    }
    EXPECT_EQ(buffer.size(), total);
    std::string problem;
    ExpectSame(punches, Decode(false, buffer, problem));
    EXPECT_EQ(problem, "");
}

TEST(ZkSimLog, RefusesChunkRequestsOutsideThePreparedBuffer) {
    TempFolder dir;
    WriteFile(dir.File("zk.json"), StateText(true, MakePunches(true, 100)));  // 4004 bytes: a prepared buffer
    SimProcess sim;
    std::string error;
    const uint16_t port = StartZkSim(sim, dir.File("zk.json"), {}, error);
    ASSERT_NE(port, 0) << error;
    RawZk zk(Link::Tcp, port);
    ASSERT_TRUE(zk.Connect());
    auto chunk = [&](uint32_t off, uint32_t len) {
        Bytes req;
        Add32(req, off);
        Add32(req, len);
        return zk.Answer(DATA_RDY, req).code;
    };
    EXPECT_EQ(chunk(0, 100), ACK_ERROR) << "nothing prepared yet";
    const Packet prepared = zk.Answer(DATA_WRRQ, {1, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(prepared.code, ACK_OK);
    ASSERT_GE(prepared.data.size(), 5u);
    EXPECT_EQ(U32(prepared.data.data() + 1), 4004u);
    struct Case {
        uint32_t off, len;
    } refused[] = {{0, 0}, {4000, 5}, {4005, 1}, {0xFFFFFFF0u, 0x20}, {0, 65473}};
    for (const auto& r : refused) EXPECT_EQ(chunk(r.off, r.len), ACK_ERROR) << r.off << "+" << r.len;
    EXPECT_EQ(chunk(4000, 4), PREPARE_DATA);
    for (int i = 0; i < 2; ++i) zk.Recv();  // its data and ack
    EXPECT_EQ(zk.Answer(FREE_DATA).code, ACK_OK);
    EXPECT_EQ(chunk(0, 4), ACK_ERROR) << "the buffer was released";
    // A data set the terminal does not offer.
    EXPECT_EQ(zk.Answer(DATA_WRRQ, {1, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0}).code, ACK_ERROR);
}

}  // namespace

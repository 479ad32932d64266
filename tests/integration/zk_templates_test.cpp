// The ZK client's template operations against varnel-sim over loopback: the
// algorithm version, the bulk read through the chunked exchange as captured
// terminals pace it (TCP and UDP), one user's templates, an upload that
// lands, and the deletion of one finger; refusals for users and fingers the
// terminal does not hold.
#include <gtest/gtest.h>

#include "sdk/zk/zk_protocol.h"
#include "sdk/zk/zk_templates.h"
#include "sdk/zk/zk_user_records.h"
#include "people/template_store.h"
#include "zk_client_fixture.h"

using namespace varnel;
using namespace varnel::test::zkc;

namespace {

std::vector<uint8_t> Bytes(int user, int finger, size_t size) {
    std::vector<uint8_t> b(size);
    uint32_t x = static_cast<uint32_t>(user * 100 + finger + 7);
    for (auto& v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

// `users` users numbered from 1, fingers 0 and 5 of 1,600 bytes (user 2 none).
json State(bool tft, int users) {
    json list = json::array();
    for (int n = 1; n <= users; ++n) {
        json u = {{"user", std::to_string(n)}, {"name", "N"}};
        if (n != 2) {
            u["templates"] = {{"0", {{"flag", 1}, {"data", ToBase64(Bytes(n, 0, 1600))}}},
                              {"5", {{"flag", 3}, {"data", ToBase64(Bytes(n, 5, 1600))}}}};
        }
        list.push_back(u);
    }
    return {{"kind", tft ? "TFT" : "LCD"}, {"punches", json::array()}, {"users", list}, {"fp_version", "10"}};
}

class ZkTemplatesOnLink : public ::testing::TestWithParam<Link> {};

TEST_P(ZkTemplatesOnLink, BulkReadArrivesWholeThroughTheChunkedExchange) {
    // 400 users: about 1.2 MB of templates, over twenty chunks on TCP.
    Terminal t;
    ASSERT_TRUE(t.Start(GetParam(), State(true, 400), {}, {"realistic"}));
    ZkClient c;
    ASSERT_TRUE(t.Open(c));
    std::string version;
    ASSERT_TRUE(c.zkGetFingerVersion(version));
    EXPECT_EQ(version, "10");
    std::vector<zk::UserRecord> users;
    std::vector<zk::TemplateRecord> templates;
    ASSERT_TRUE(c.ReadUsersAndTemplates(users, templates)) << LastError(c);
    ASSERT_EQ(users.size(), 400u);
    ASSERT_EQ(templates.size(), 798u);
    for (const auto& tr : templates) {
        const auto& u = users.at(tr.serial - 1u);
        const int n = std::stoi(u.enrollment);
        EXPECT_EQ(tr.data, Bytes(n, tr.finger, 1600)) << n;
        EXPECT_EQ(tr.flag, tr.finger == 5 ? 3 : 1);
    }
    c.zkDisconnect();
}

INSTANTIATE_TEST_SUITE_P(Links, ZkTemplatesOnLink, ::testing::Values(Link::kTcp, Link::kUdp),
                         [](const auto& info) { return std::string(LinkName(info.param)); });

class ZkTemplates : public ::testing::TestWithParam<bool> {};

TEST_P(ZkTemplates, OneUsersTemplatesUploadAndFingerDelete) {
    const bool tft = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, State(tft, 3)));
    ZkClient c;
    ASSERT_TRUE(t.Open(c));

    std::vector<zk::TemplateRecord> mine;
    ASSERT_TRUE(c.ReadUserTemplates("3", mine)) << LastError(c);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].finger, 0);
    EXPECT_EQ(mine[0].data, Bytes(3, 0, 1600));
    EXPECT_EQ(mine[1].finger, 5);
    EXPECT_EQ(mine[1].data, Bytes(3, 5, 1600));
    ASSERT_TRUE(c.ReadUserTemplates("2", mine));
    EXPECT_TRUE(mine.empty());
    EXPECT_FALSE(c.ReadUserTemplates("99", mine));
    EXPECT_EQ(LastError(c), zk::err::kRefused);

    // A new finger for user 2 (serial number 2): it lands with its flag.
    zk::TemplateRecord add;
    add.serial = 2;
    add.finger = 7;
    add.flag = zk::kFingerDuress;
    add.data = Bytes(2, 7, 1431);
    ASSERT_TRUE(c.zkDisableDevice(1));
    ASSERT_TRUE(c.WriteTemplate(add)) << LastError(c);
    ASSERT_TRUE(c.RefreshData());
    ASSERT_TRUE(c.zkEnableDevice(1));
    ASSERT_TRUE(c.ReadUserTemplates("2", mine));
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].data, add.data);
    const json held = t.State()["users"][1];
    EXPECT_EQ(held["fingers"], json::array({7}));
    EXPECT_EQ(held["templates"]["7"]["flag"], 3);
    EXPECT_EQ(held["templates"]["7"]["data"], ToBase64(add.data));

    // What the terminal cannot take is refused before anything is sent.
    zk::TemplateRecord bad = add;
    bad.finger = 10;
    EXPECT_FALSE(c.WriteTemplate(bad));
    EXPECT_EQ(LastError(c), zk::err::kInvalidArgument);
    bad = add;
    bad.data.assign(zk::kMaxTemplateSize + 1, 1);
    EXPECT_FALSE(c.WriteTemplate(bad));
    // A serial number it does not hold: the terminal refuses the write.
    bad = add;
    bad.serial = 40;
    EXPECT_FALSE(c.WriteTemplate(bad));
    EXPECT_EQ(LastError(c), zk::err::kRefused);
    EXPECT_TRUE(c.IsConnected());

    ASSERT_TRUE(c.DeleteFinger("3", 5)) << LastError(c);
    EXPECT_EQ(t.State()["users"][2]["fingers"], json::array({0}));
    EXPECT_FALSE(t.State()["users"][2]["templates"].contains("5"));
    EXPECT_FALSE(c.DeleteFinger("3", 5));  // gone already
    EXPECT_EQ(LastError(c), zk::err::kRefused);
    EXPECT_FALSE(c.DeleteFinger("99", 0));
    EXPECT_EQ(LastError(c), zk::err::kRefused);
    c.zkDisconnect();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZkTemplates, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Tft" : "Lcd"); });

}  // namespace

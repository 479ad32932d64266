// The ZK client's user operations against varnel-sim over loopback, for both
// record forms (72-byte TFT, 28-byte LCD): what the client reads, and what
// the simulator's state file holds after each add, change and delete.
#include "zk_client_fixture.h"
#include "sdk/zk/zk_protocol.h"

using namespace varnel::test;
using namespace varnel::test::zkc;
namespace err = varnel::zk::err;

namespace {

json UsersState(bool tft) {
    json j = StateJson(tft, {});
    j["users"] = json::array({
        {{"user", "1"}, {"name", "Dana"}, {"password", "1234"}, {"privilege", 0}, {"card", 555}},
        {{"user", "20"}, {"name", "Boss"}, {"password", ""}, {"privilege", 3}, {"enabled", false}},
        {{"user", "300"}, {"name", "Enr"}, {"privilege", 1}},
    });
    return j;
}

const json* FindUser(const json& state, const std::string& number) {
    for (const auto& u : state["users"])
        if (u["user"] == number) return &u;
    return nullptr;
}

struct Read {
    std::string number, name, password;
    int32_t privilege;
    bool enabled;
    int64_t card;
};

std::vector<Read> ReadUsers(ZkClient& c, bool tft) {
    std::vector<Read> out;
    for (;;) {
        Read r{};
        if (tft) {
            if (!c.zkNextUserText(1, r.number, r.name, r.password, r.privilege, r.enabled)) break;
        } else {
            int32_t n = 0;
            if (!c.zkNextUser(1, n, r.name, r.password, r.privilege, r.enabled)) break;
            r.number = std::to_string(n);
        }
        r.card = c.zkUserCardNumber(0);
        out.push_back(r);
    }
    return out;
}

class ZkUsers : public ::testing::TestWithParam<bool> {};

TEST_P(ZkUsers, ReadsEveryUserWithCardPrivilegeAndState) {
    const bool tft = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, UsersState(tft)));
    ZkClient c;
    ASSERT_TRUE(t.Open(c));
    ASSERT_TRUE(c.zkReadAllUsers(1));
    const auto users = ReadUsers(c, tft);
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].number, "1");
    EXPECT_EQ(users[0].name, "Dana");
    EXPECT_EQ(users[0].password, "1234");
    EXPECT_EQ(users[0].privilege, 0);
    EXPECT_TRUE(users[0].enabled);
    EXPECT_EQ(users[0].card, 555);
    EXPECT_EQ(users[1].number, "20");
    EXPECT_EQ(users[1].privilege, 3);
    EXPECT_FALSE(users[1].enabled);
    EXPECT_EQ(users[1].card, 0);
    EXPECT_EQ(users[2].privilege, 1);
    int32_t count = 0;
    ASSERT_TRUE(c.zkGetDeviceStatus(1, 2, count));
    EXPECT_EQ(count, 3);
}

TEST_P(ZkUsers, AddChangeAndDeleteLandInTheTerminal) {
    const bool tft = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, UsersState(tft)));
    ZkClient c;
    ASSERT_TRUE(t.Open(c));

    // A new manager with a card.
    ASSERT_TRUE(c.zkSetCardForNextUser("4294967295"));
    ASSERT_TRUE(tft ? c.zkSetUserInfoText(1, "4000", "New", "99", 3, true)
                    : c.zkSetUserInfo(1, 4000, "New", "99", 3, true));
    json s = t.State();
    const json* added = FindUser(s, "4000");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ((*added)["name"], "New");
    EXPECT_EQ((*added)["password"], "99");
    EXPECT_EQ((*added)["privilege"], 3);
    EXPECT_EQ((*added)["enabled"], true);
    EXPECT_EQ((*added)["card"], 4294967295u);
    EXPECT_EQ(s["users"].size(), 4u);

    // A change without a card keeps the user's card; the disabled user is
    // enabled again, the privilege comes down to user.
    ASSERT_TRUE(c.zkSetUserInfoText(1, "20", "Boss2", "7", 0, true));
    s = t.State();
    const json* changed = FindUser(s, "20");
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ((*changed)["name"], "Boss2");
    EXPECT_EQ((*changed)["password"], "7");
    EXPECT_EQ((*changed)["privilege"], 0);
    EXPECT_EQ((*changed)["enabled"], true);
    ASSERT_TRUE(c.zkSetUserInfoText(1, "1", "Dana", "1234", 0, true));
    EXPECT_EQ((*FindUser(t.State(), "1"))["card"], 555);
    EXPECT_EQ(t.State()["users"].size(), 4u);

    // Delete, by each form; then a number the terminal does not hold.
    ASSERT_TRUE(tft ? c.zkDeleteUserText(1, "20", 12) : c.zkDeleteUser(1, 20, 1, 12));
    s = t.State();
    EXPECT_EQ(FindUser(s, "20"), nullptr);
    EXPECT_NE(FindUser(s, "1"), nullptr);
    EXPECT_NE(FindUser(s, "4000"), nullptr);
    EXPECT_FALSE(c.zkDeleteUserText(1, "42", 12));
    EXPECT_EQ(LastError(c), err::kRefused);
    EXPECT_EQ(t.State()["users"].size(), 3u);

    // The list read afterwards is the terminal's.
    ASSERT_TRUE(c.zkReadAllUsers(1));
    const auto users = ReadUsers(c, tft);
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[2].number, "4000");
    EXPECT_EQ(users[2].card, 4294967295);
}

TEST_P(ZkUsers, RefusesWhatTheRecordCannotHoldWithoutSendingIt) {
    const bool tft = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, UsersState(tft)));
    ZkClient c;
    ASSERT_TRUE(t.Open(c));
    struct Case {
        std::string number, name, password;
    };
    const std::vector<Case> cases = {
        {"", "x", ""},
        {"5", std::string(tft ? 24 : 9, 'n'), ""},
        {"5", "x", std::string(tft ? 9 : 6, '1')},
        {tft ? std::string(24, '9') : std::string("2147483648"), "x", ""},
    };
    for (const auto& k : cases) {
        EXPECT_FALSE(c.zkSetUserInfoText(1, k.number, k.name, k.password, 0, true)) << k.number << "/" << k.name;
        EXPECT_EQ(LastError(c), err::kInvalidArgument);
    }
    EXPECT_FALSE(c.zkSetCardForNextUser("4294967296"));
    EXPECT_FALSE(c.zkSetCardForNextUser("12a"));
    EXPECT_EQ(t.State()["users"].size(), 3u);
    EXPECT_TRUE(c.IsConnected());
}

TEST_P(ZkUsers, ATerminalWithoutUsersSaysSoWithoutAnError) {
    const bool tft = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kUdp, StateJson(tft, {})));
    ZkClient c;
    ASSERT_TRUE(t.Open(c));
    EXPECT_FALSE(c.zkReadAllUsers(1));
    EXPECT_EQ(LastError(c), 0);
    std::string a, b, p;
    int32_t priv = 0;
    bool en = false;
    EXPECT_FALSE(c.zkNextUserText(1, a, b, p, priv, en));
    // A first user over UDP, then it is there.
    ASSERT_TRUE(c.zkSetUserInfoText(1, "9", "Nine", "", 0, true));
    ASSERT_TRUE(c.zkReadAllUsers(1));
    ASSERT_TRUE(c.zkNextUserText(1, a, b, p, priv, en));
    EXPECT_EQ(a, "9");
    EXPECT_EQ(b, "Nine");
}

// The record sizes come from the data and the counts the terminal reports,
// not from its platform name: a name that says nothing, one that is missing,
// and one that says the wrong kind. Seven users (504 bytes of 72-byte or
// 28-byte entries) and four punches (160 bytes of 40-byte or 16-byte records)
// divide by both sizes, so only the counts can tell.
TEST(ZkRecordSize, FollowsTheBufferAndTheCountsWhateverThePlatformName) {
    struct Case {
        bool tft;
        const char* platform;
    };
    const Case cases[] = {{true, "ZMM220"}, {true, "none"}, {false, "ZEM560_TFT"}, {false, "none"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tft ? "TFT" : "LCD");
        SCOPED_TRACE(k.platform);
        const auto punches = MakePunches(k.tft, 4);
        json state = StateJson(k.tft, punches);
        state["platform"] = k.platform;
        state["users"] = json::array();
        const char* names[7] = {"N1", "N2", "N3", "N4", "N5", "N6", "N7"};
        for (int i = 1; i <= 7; ++i) state["users"].push_back({{"user", std::to_string(i * 11)}, {"name", names[i - 1]}});
        Terminal t;
        ASSERT_TRUE(t.Start(Link::kTcp, state));
        ZkClient c;
        ASSERT_TRUE(t.Open(c));
        ASSERT_TRUE(c.zkReadAllPunches(1));
        EXPECT_EQ(FirstDifference(punches, ReadAll(c, k.tft)), "");
        ASSERT_TRUE(c.zkReadAllUsers(1));
        const auto users = ReadUsers(c, true);
        ASSERT_EQ(users.size(), 7u);
        EXPECT_EQ(users[6].number, "77");
        EXPECT_EQ(users[6].name, "N7");
        // A write takes the form of the list: a 20-letter name fits the
        // 72-byte entry only.
        const std::string name(20, 'w');
        EXPECT_EQ(c.zkSetUserInfoText(1, "88", name, "", 0, true), k.tft);
        const json after = t.State();
        const json* added = FindUser(after, "88");
        if (k.tft) {
            ASSERT_NE(added, nullptr);
            EXPECT_EQ((*added)["name"], name);
        } else {
            EXPECT_EQ(added, nullptr);
            EXPECT_EQ(LastError(c), err::kInvalidArgument);
            ASSERT_TRUE(c.zkSetUserInfoText(1, "88", "Eight", "", 0, true));
            const json later = t.State();
            ASSERT_NE(FindUser(later, "88"), nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZkUsers, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Tft" : "Lcd"); });

}  // namespace

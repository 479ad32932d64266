// varnel-sim's ZK terminal: identity texts, parameters, clock, status and the
// commands that change it, each change found in the state file at once.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "zk_raw_client.h"

using namespace varnel::test;
using namespace varnel::test::zkraw;
using nlohmann::json;

namespace {

class ZkSimDeviceTest : public ::testing::Test {
protected:
    void Start(const std::string& state) {
        WriteFile(dir.File("zk.json"), state);
        std::string error;
        port = StartZkSim(sim, dir.File("zk.json"), {}, error);
        ASSERT_NE(port, 0) << error;
    }
    json State() { return json::parse(ReadFile(dir.File("zk.json"))); }

    TempFolder dir;
    SimProcess sim;
    uint16_t port = 0;
};

TEST_F(ZkSimDeviceTest, IdentityTextsComeFromTheStateOrTheDefaultsOfTheKind) {
    Start(R"({"kind": "LCD", "punches": [], "ip": "10.1.2.3", "mac": "00:11:22:33:44:55",
              "serial": "SN-42", "product_code": "K14X", "firmware": "Ver 6.21 Jan  2 2011"})");
    RawZk zk(Link::Tcp, port);
    ASSERT_TRUE(zk.Connect());
    EXPECT_EQ(zk.Option("IPAddress"), "10.1.2.3");
    EXPECT_EQ(zk.Option("MAC"), "00:11:22:33:44:55");
    EXPECT_EQ(zk.Option("~SerialNumber"), "SN-42");
    EXPECT_EQ(zk.Option("~DeviceName"), "K14X");
    auto platform = zk.Option("~Platform");
    ASSERT_TRUE(platform);
    EXPECT_EQ(platform->find("TFT"), std::string::npos) << "an LCD terminal's platform: " << *platform;
    EXPECT_EQ(AsText(zk.Answer(GET_VERSION).data), "Ver 6.21 Jan  2 2011");
    EXPECT_EQ(zk.Answer(OPTIONS_RRQ, Text("NoSuchOption")).code, ACK_ERROR);
    EXPECT_EQ(zk.Answer(OPTIONS_WRQ, Text("~SerialNumber=X")).code, ACK_ERROR) << "identity is read-only";
}

TEST_F(ZkSimDeviceTest, ParametersReadWriteAndPersistByNumber) {
    Start(R"({"kind": "TFT", "punches": [], "params": {"9": 3, "23": 55}, "refused_params": [10]})");
    RawZk zk(Link::Udp, port);
    ASSERT_TRUE(zk.Connect());
    // Names of the protocol description and our client's aliases reach the
    // same parameter numbers.
    struct Case {
        const char* name;
        int number;
        int32_t stateValue;  // what the state or the factory default holds
    } cases[] = {
        {"DeviceID", 2, 1},       {"RS232BaudRate", 9, 3}, {"MThreshold", 23, 55}, {"IdleMinute", 4, 0},
        {"AutoOffMinute", 4, 0},  {"IdlePower", 18, 88},   {"VThreshold", 25, 25}, {"Only1To1", 25, 25},
        {"EThreshold", 24, 45},   {"AdminCnt", 1, 10},     {"TOInput", 32, 10},    {"Must1To1", 35, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(zk.Option(c.name), std::to_string(c.stateValue)) << c.name;

    ASSERT_TRUE(zk.SetOption("MThreshold", "-7"));
    ASSERT_TRUE(zk.SetOption("DeviceID", "254"));
    EXPECT_EQ(zk.Option("MThreshold"), "-7");
    json s = State();
    EXPECT_EQ(s["params"]["23"], -7);
    EXPECT_EQ(s["params"]["2"], 254);
    EXPECT_EQ(s["params"]["9"], 3) << "untouched values stay";

    // Refusals leave the state as it was.
    struct Refused {
        const char* text;
    } refused[] = {{"Parity=1"},        {"DeviceID=0"},      {"DeviceID=255"},         {"MThreshold=abc"},
                   {"MThreshold="},     {"MThreshold=99999999999"}, {"NoEqualsSign"}, {"IPAddress=10.0.0"},
                   {"IPAddress=10.0.0.256"}, {"IPAddress=not an address"}};
    for (const auto& r : refused) EXPECT_EQ(zk.Answer(OPTIONS_WRQ, Text(r.text)).code, ACK_ERROR) << r.text;
    EXPECT_EQ(zk.Answer(OPTIONS_RRQ, Text("Parity")).code, ACK_ERROR) << "a refused parameter cannot be read";
    EXPECT_EQ(State(), s);

    ASSERT_TRUE(zk.SetOption("IPAddress", "10.9.8.7"));
    EXPECT_EQ(State()["ip"], "10.9.8.7");
    EXPECT_EQ(zk.Option("IPAddress"), "10.9.8.7");
}

TEST_F(ZkSimDeviceTest, ClockSetByTheClientIsKeptAsAnOffset) {
    Start(R"({"kind": "TFT", "punches": []})");
    RawZk zk(Link::Tcp, port);
    ASSERT_TRUE(zk.Connect());
    Bytes t;
    Add32(t, PackTime(2030, 2, 28, 23, 59, 58));
    ASSERT_EQ(zk.Answer(SET_TIME, t).code, ACK_OK);
    json s = State();
    EXPECT_EQ(s["clock"]["last_set"], "2030-02-28 23:59:58");
    // The clock runs on from the time set: reading it back gives that time
    // plus the little that has passed.
    const Packet now = zk.Answer(GET_TIME);
    ASSERT_EQ(now.code, ACK_OK);
    ASSERT_EQ(now.data.size(), 4u);
    const std::string back = UnpackTime(U32(now.data.data()));
    EXPECT_TRUE(back == "2030-02-28 23:59:58" || back == "2030-02-28 23:59:59" || back == "2030-03-01 00:00:00")
        << back;
    // An impossible date is refused and changes nothing.
    Bytes bad;
    Add32(bad, PackTime(2030, 2, 31, 12, 0, 0));
    EXPECT_EQ(zk.Answer(SET_TIME, bad).code, ACK_ERROR);
    EXPECT_EQ(zk.Answer(SET_TIME, Bytes{1, 2}).code, ACK_ERROR);
    EXPECT_EQ(State()["clock"], s["clock"]);
}

TEST_F(ZkSimDeviceTest, StatusCountsFollowTheState) {
    Start(R"({"kind": "TFT",
              "punches": [{"user": "1", "time": "2012-03-05 08:07:09", "state": 0, "verify": 1, "workcode": 0},
                          {"user": "2", "time": "2012-03-05 08:07:10", "state": 1, "verify": 1, "workcode": 0}],
              "users": [{"user": "1", "privilege": 3, "password": "12"}, {"user": "2"}, {"user": "3", "privilege": 2}]})");
    RawZk zk(Link::Tcp, port);
    ASSERT_TRUE(zk.Connect());
    const Packet sizes = zk.Answer(GET_FREE_SIZES);
    ASSERT_EQ(sizes.code, ACK_OK);
    ASSERT_EQ(sizes.data.size(), 92u);
    auto at = [&](size_t off) { return U32(sizes.data.data() + off); };
    EXPECT_EQ(at(16), 3u);   // users
    EXPECT_EQ(at(32), 2u);   // attendance records
    EXPECT_EQ(at(48), 2u);   // administrators
    EXPECT_EQ(at(52), 1u);   // passwords
    EXPECT_EQ(at(60) - at(72), 3u);  // user capacity minus users free
    EXPECT_EQ(at(64) - at(76), 2u);  // record capacity minus records free

    // Clearing the administrators leaves every user an ordinary one.
    ASSERT_EQ(zk.Answer(CLEAR_ADMIN).code, ACK_OK);
    const json users = State()["users"];  // a named copy: the loop must not outlive the temporary
    for (const auto& u : users) EXPECT_EQ(u["privilege"], 0) << u.dump();
    const Packet after = zk.Answer(GET_FREE_SIZES);
    ASSERT_EQ(after.data.size(), 92u);
    EXPECT_EQ(U32(after.data.data() + 48), 0u);
}

TEST_F(ZkSimDeviceTest, RestartDropsTheSessionAndIsCounted) {
    Start(R"({"kind": "TFT", "punches": []})");
    for (Link link : {Link::Tcp, Link::Udp}) {
        RawZk zk(link, port);
        ASSERT_TRUE(zk.Connect());
        ASSERT_TRUE(zk.Send(RESTART));
        ++zk.replyNo;
        EXPECT_FALSE(zk.Recv(500)) << "a restarting terminal does not answer";
        if (link == Link::Tcp) {
            EXPECT_TRUE(zk.closed);
        }
        // The old session is gone; a new one opens.
        EXPECT_EQ(zk.Answer(GET_VERSION).code, link == Link::Tcp ? 0 : ACK_UNAUTH);
    }
    EXPECT_EQ(State()["restarts"], 2);
}

TEST(ZkSimState, BadStatesStopTheSimulatorWithAReason) {
    struct Case {
        const char* state;
        const char* said;
    } cases[] = {
        {R"([1, 2])", "not a JSON object"},
        {R"({"kind": "CRT", "punches": []})", "\"kind\""},
        {R"({"kind": "TFT", "punches": [{"user": "1", "time": "2012-02-30 08:00:00"}]})", "punch 1"},
        {R"({"kind": "TFT", "punches": [{"user": "1", "time": "1999-12-31 23:59:59"}]})", "punch 1"},
        {R"({"kind": "TFT", "punches": [{"time": "2012-02-03 08:00:00"}]})", "needs \"user\""},
        {R"({"kind": "TFT", "punches": [{"user": "1", "time": "2012-02-03 08:00:00", "state": 256}]})", "\"state\""},
        {R"({"kind": "TFT", "punches": [{"user": "1234567890123456789012345", "time": "2012-02-03 08:00:00"}]})",
         "24 characters"},
        {R"({"kind": "LCD", "punches": [{"user": "A12", "time": "2012-02-03 08:00:00"}]})", "LCD"},
        {R"({"kind": "LCD", "punches": [{"user": "4294967296", "time": "2012-02-03 08:00:00"}]})", "LCD"},
        {R"({"kind": "TFT", "params": {"x": 1}})", "\"params\""},
        {R"({"kind": "TFT", "clock": {"offset_seconds": "soon"}})", "offset_seconds"},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        WriteFile(dir.File("zk.json"), c.state);
        SimProcess sim;
        std::string error;
        EXPECT_EQ(StartZkSim(sim, dir.File("zk.json"), {}, error), 0) << c.state;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.state << " -> " << error;
        EXPECT_EQ(ReadFile(dir.File("zk.json")), c.state) << "a refused state file is left alone";
    }
}

}  // namespace

namespace {

Bytes UserEntry(uint8_t token, const std::string& password, const std::string& name, uint32_t card,
                const std::string& user) {
    Bytes e(72, 0);
    e[2] = token;
    std::copy(password.begin(), password.end(), e.begin() + 3);
    std::copy(name.begin(), name.end(), e.begin() + 11);
    for (int k = 0; k < 4; ++k) e[35 + k] = static_cast<uint8_t>(card >> (8 * k));
    std::copy(user.begin(), user.end(), e.begin() + 48);
    return e;
}

TEST_F(ZkSimDeviceTest, TftUsersAreWrittenListedAndDeleted) {
    Start(R"({"kind": "TFT", "punches": [], "users": [{"user": "7", "name": "Dana", "privilege": 3}]})");
    RawZk zk(Link::Tcp, port);
    ASSERT_TRUE(zk.Connect());
    // A new user (administrator, disabled) and an update of user 7.
    ASSERT_EQ(zk.Answer(8, UserEntry(3 << 1 | 1, "1234", "Avi Cohen", 0xA1B2C3D4, "A-100")).code, ACK_OK);
    ASSERT_EQ(zk.Answer(8, UserEntry(0, "", "Dana L", 0, "7")).code, ACK_OK);
    EXPECT_EQ(zk.Answer(8, UserEntry(0, "", "No id", 0, "")).code, ACK_ERROR);
    const json users = State()["users"];
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0]["name"], "Dana L");
    EXPECT_EQ(users[0]["privilege"], 0);
    EXPECT_EQ(users[1]["user"], "A-100");
    EXPECT_EQ(users[1]["password"], "1234");
    EXPECT_EQ(users[1]["privilege"], 2);
    EXPECT_EQ(users[1]["enabled"], false);
    EXPECT_EQ(users[1]["card"], 0xA1B2C3D4u);

    // The list comes back in the same entries.
    const Packet list = zk.Answer(DATA_WRRQ, {1, 9, 0, 5, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(list.code, DATA);
    ASSERT_EQ(list.data.size(), 4u + 2 * 72);
    EXPECT_EQ(U32(list.data.data()), 144u);
    const uint8_t* second = list.data.data() + 4 + 72;
    EXPECT_EQ(U16(second), 2);
    EXPECT_EQ(second[2], 3 << 1 | 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second + 11)), "Avi Cohen");
    EXPECT_EQ(U32(second + 35), 0xA1B2C3D4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second + 48)), "A-100");

    // Delete by serial number.
    EXPECT_EQ(zk.Answer(18, {3, 0}).code, ACK_ERROR);
    ASSERT_EQ(zk.Answer(18, {1, 0}).code, ACK_OK);
    ASSERT_EQ(State()["users"].size(), 1u);
    EXPECT_EQ(State()["users"][0]["user"], "A-100");
}

}  // namespace

// Our ZK client against varnel-sim over loopback TCP, UDP and a
// pseudo-terminal, for both display kinds: sessions, the attendance log,
// clearing, the clock, device parameters and identity texts, and that every
// change lands in the terminal's state.
#include <cstdlib>
#include <ctime>

#include "zk_client_fixture.h"

using namespace varnel::test;
using namespace varnel::test::zkc;

namespace {

struct LogCase {
    Link link;
    bool tft;
    size_t count;
};

class ZkClientLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(ZkClientLog, DeliversEveryRecordWithEveryFieldIntact) {
    const LogCase c = GetParam();
    const auto punches = MakePunches(c.tft, c.count);
    Terminal t;
    ASSERT_TRUE(t.Start(c.link, StateJson(c.tft, punches)));
    ZkClient client;
    ASSERT_TRUE(t.Open(client));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(client.zkIsTftDevice(1), c.tft);

    const bool read = client.zkReadAllPunches(1);
    EXPECT_EQ(read, c.count > 0);
    EXPECT_EQ(LastError(client), 0);
    EXPECT_EQ(FirstDifference(punches, ReadAll(client, c.tft)), "");

    // The log is read, not taken: a second read delivers it again.
    if (c.count > 0) {
        ASSERT_TRUE(client.zkReadAllPunches(1));
        EXPECT_EQ(ReadAll(client, c.tft).size(), c.count);
    }
    client.zkDisconnect();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.zkReadAllPunches(1));
    EXPECT_EQ(LastError(client), -1);
    EXPECT_EQ(t.State()["punches"].size(), c.count);
}

std::vector<LogCase> LogCases() {
    std::vector<LogCase> out;
    for (Link link : {Link::kTcp, Link::kUdp, Link::kSerial})
        for (bool tft : {true, false})
            for (size_t count : {0u, 3u, 50000u}) out.push_back({link, tft, count});
    return out;
}

INSTANTIATE_TEST_SUITE_P(AllLinks, ZkClientLog, ::testing::ValuesIn(LogCases()),
                         [](const ::testing::TestParamInfo<LogCase>& i) {
                             return std::string(LinkName(i.param.link)) + (i.param.tft ? "Tft" : "Lcd") +
                                    std::to_string(i.param.count);
                         });

struct LinkKind {
    Link link;
    bool tft;
};

class ZkClientDevice : public ::testing::TestWithParam<LinkKind> {};

TEST_P(ZkClientDevice, ClearEmptiesTheLogOnTheTerminal) {
    const auto [link, tft] = GetParam();
    Terminal t;
    ASSERT_TRUE(t.Start(link, StateJson(tft, MakePunches(tft, 10))));
    ZkClient client;
    ASSERT_TRUE(t.Open(client));
    ASSERT_TRUE(client.zkReadAllPunches(1));
    EXPECT_TRUE(client.zkClearPunches(1));
    EXPECT_EQ(LastError(client), 0);
    EXPECT_EQ(t.State()["punches"].size(), 0u);
    EXPECT_FALSE(client.zkReadAllPunches(1));
    EXPECT_EQ(LastError(client), 0);
    EXPECT_TRUE(ReadAll(client, tft).empty());
}

TEST_P(ZkClientDevice, ClockIsSetToThePcTime) {
    const auto [link, tft] = GetParam();
    json state = StateJson(tft, {});
    state["clock"] = {{"offset_seconds", 86400 * 400}};
    Terminal t;
    ASSERT_TRUE(t.Start(link, state));
    ZkClient client;
    ASSERT_TRUE(t.Open(client));
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(client.zkSetClockFromPC(1));
    const std::time_t after = std::time(nullptr);
    const json clock = t.State()["clock"];
    // The terminal keeps whole seconds: its clock now runs with the PC's.
    const auto offset = clock["offset_seconds"].get<int64_t>();
    EXPECT_LE(std::llabs(offset), static_cast<long long>(after - before) + 1) << clock.dump();
    std::tm local{};
    localtime_r(&before, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    EXPECT_EQ(clock["last_set"].get<std::string>().substr(0, 10), day);
}

TEST_P(ZkClientDevice, ParametersOneToThirtyFiveReadAndWriteThrough) {
    const auto [link, tft] = GetParam();
    json state = StateJson(tft, {});
    state["refused_params"] = {17};
    Terminal t;
    ASSERT_TRUE(t.Start(link, state));
    ZkClient client;
    ASSERT_TRUE(t.Open(client));
    for (int n = 1; n <= 35; ++n) {
        SCOPED_TRACE(std::string("parameter ") + std::to_string(n));
        // Machine numbers run 1-254; keep 1 so the serial link still answers.
        const int32_t value = n == 2 ? 1 : 1000 + n * 3;
        if (n == 17) {
            int32_t v = -5;
            EXPECT_FALSE(client.zkGetDeviceParam(1, n, v));
            EXPECT_EQ(LastError(client), -4);
            EXPECT_FALSE(client.zkSetDeviceParam(1, n, value));
            EXPECT_EQ(LastError(client), -4);
            continue;
        }
        ASSERT_TRUE(client.zkSetDeviceParam(1, n, value));
        int32_t v = -5;
        ASSERT_TRUE(client.zkGetDeviceParam(1, n, v));
        EXPECT_EQ(v, value);
    }
    const json params = t.State()["params"];
    for (int n = 1; n <= 35; ++n) {
        if (n == 17) continue;
        EXPECT_EQ(params.value(std::to_string(n), -1), n == 2 ? 1 : 1000 + n * 3) << n;
    }
    // Outside 1-35 is refused by the client itself; the session goes on.
    for (int n : {0, 36, -1}) {
        int32_t v = 0;
        EXPECT_FALSE(client.zkGetDeviceParam(1, n, v));
        EXPECT_EQ(LastError(client), -8);
        EXPECT_FALSE(client.zkSetDeviceParam(1, n, 5));
    }
    EXPECT_TRUE(client.IsConnected());
    int32_t v = 0;
    EXPECT_TRUE(client.zkGetDeviceParam(1, 3, v));
}

TEST_P(ZkClientDevice, IdentityTextsAndAddressChange) {
    const auto [link, tft] = GetParam();
    json state = StateJson(tft, {});
    state["ip"] = "10.20.30.40";
    state["mac"] = "00:17:61:AA:BB:CC";
    state["serial"] = "SN-77-1";
    state["product_code"] = "K40/ID";
    state["firmware"] = "Ver 6.60 Jan 2 2020";
    Terminal t;
    ASSERT_TRUE(t.Start(link, state));
    ZkClient client;
    ASSERT_TRUE(t.Open(client));
    std::string text;
    EXPECT_TRUE(client.zkGetNetworkAddress(1, text));
    EXPECT_EQ(text, "10.20.30.40");
    EXPECT_TRUE(client.zkGetMac(1, text));
    EXPECT_EQ(text, "00:17:61:AA:BB:CC");
    EXPECT_TRUE(client.zkGetSerial(1, text));
    EXPECT_EQ(text, "SN-77-1");
    EXPECT_TRUE(client.zkGetProductCode(1, text));
    EXPECT_EQ(text, "K40/ID");
    EXPECT_TRUE(client.zkGetFirmwareVersion(1, text));
    EXPECT_EQ(text, "Ver 6.60 Jan 2 2020");

    EXPECT_TRUE(client.zkSetNetworkAddress(1, "192.168.7.9"));
    EXPECT_EQ(t.State()["ip"], "192.168.7.9");
    EXPECT_TRUE(client.zkGetNetworkAddress(1, text));
    EXPECT_EQ(text, "192.168.7.9");
    // Only a plain address goes into the terminal's option text.
    for (const char* bad : {"192.168.7", "192.168.7.256", "1.2.3.4\nNetOn=0", "1.2.3.4=5", "", "a.b.c.d"}) {
        EXPECT_FALSE(client.zkSetNetworkAddress(1, bad)) << bad;
        EXPECT_EQ(LastError(client), -8);
    }
    EXPECT_EQ(t.State()["ip"], "192.168.7.9");

    std::string version;
    EXPECT_TRUE(client.zkGetSdkVersion(version));
    EXPECT_NE(version.find("Varnel"), std::string::npos);
}

TEST_P(ZkClientDevice, CountsAdminsClearedAndRestartEndsTheSession) {
    const auto [link, tft] = GetParam();
    json state = StateJson(tft, MakePunches(tft, 4));
    state["users"] = {{{"user", "1"}, {"name", "Boss"}, {"privilege", 3}},
                      {{"user", "2"}, {"name", "Worker"}, {"privilege", 0}}};
    Terminal t;
    ASSERT_TRUE(t.Start(link, state));
    ZkClient client;
    ASSERT_TRUE(t.Open(client));
    const auto status = [&](int32_t n) {
        int32_t v = -1;
        EXPECT_TRUE(client.zkGetDeviceStatus(1, n, v)) << n;
        return v;
    };
    EXPECT_EQ(status(1), 1);  // administrators
    EXPECT_EQ(status(2), 2);  // users
    EXPECT_EQ(status(6), 4);  // attendance records
    int32_t v = 0;
    EXPECT_FALSE(client.zkGetDeviceStatus(1, 13, v));
    EXPECT_EQ(LastError(client), -8);

    EXPECT_TRUE(client.zkClearAdmins(1));
    EXPECT_EQ(status(1), 0);
    const json after = t.State();
    for (const auto& u : after["users"]) EXPECT_EQ(u.value("privilege", -1), 0) << u.dump();
    EXPECT_TRUE(client.zkRestart(1));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(t.State().value("restarts", 0), 1);
}

INSTANTIATE_TEST_SUITE_P(AllLinks, ZkClientDevice,
                         ::testing::Values(LinkKind{Link::kTcp, true}, LinkKind{Link::kTcp, false},
                                           LinkKind{Link::kUdp, true}, LinkKind{Link::kUdp, false},
                                           LinkKind{Link::kSerial, true}, LinkKind{Link::kSerial, false}),
                         [](const ::testing::TestParamInfo<LinkKind>& i) {
                             return std::string(LinkName(i.param.link)) + (i.param.tft ? "Tft" : "Lcd");
                         });

TEST(ZkClientSession, TcpIsTriedFirstAndANewOpenReplacesTheSession) {
    const auto punches = MakePunches(true, 3);
    Terminal a, b;
    ASSERT_TRUE(a.Start(Link::kTcp, StateJson(true, punches)));
    ASSERT_TRUE(b.Start(Link::kTcp, StateJson(false, MakePunches(false, 5))));
    ZkClient client;  // default mode: TCP, UDP as the fall-back
    ASSERT_TRUE(client.zkOpenNetwork("127.0.0.1", a.Port()));
    EXPECT_TRUE(client.zkIsTftDevice(1));
    // The port in the text wins over the argument; "localhost" resolves.
    ASSERT_TRUE(client.zkOpenNetwork(std::string("localhost:") + std::to_string(b.Port()), a.Port()));
    EXPECT_FALSE(client.zkIsTftDevice(1));
    ASSERT_TRUE(client.zkReadAllPunches(1));
    EXPECT_EQ(ReadAll(client, false).size(), 5u);
}

TEST(ZkClientSession, SerialTerminalAnswersOnlyItsOwnMachineNumber) {
    json state = StateJson(false, MakePunches(false, 2));
    state["params"] = {{"2", 7}};
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kSerial, state));
    ZkClient client;
    client.SetTimeouts(300, 300);
    EXPECT_FALSE(t.Open(client, 3));
    EXPECT_EQ(LastError(client), -2);
    ASSERT_TRUE(t.Open(client, 7));
    ASSERT_TRUE(client.zkReadAllPunches(7));
    EXPECT_EQ(ReadAll(client, false).size(), 2u);
}

TEST(ZkClientSession, ComPortTextsNameTheirDevices) {
    ZkClient client;
    // Numbers map to /dev/ttyS(n-1) or /dev/ttyUSB(n-1); none of these exist here.
    EXPECT_FALSE(client.zkOpenSerial("250", 1, 9600));
    EXPECT_EQ(LastError(client), -10);
    EXPECT_FALSE(client.zkOpenSerial("250", 1, 9600, true));
    EXPECT_EQ(LastError(client), -10);
    for (const char* bad : {"0", "-3", "COM1", ""}) {
        EXPECT_FALSE(client.zkOpenSerial(bad, 1, 9600)) << bad;
        EXPECT_EQ(LastError(client), -8) << bad;
    }
    EXPECT_FALSE(client.zkOpenSerial("/nonexistent/tty", 1, 9600));
    EXPECT_EQ(LastError(client), -10);
}

}  // namespace

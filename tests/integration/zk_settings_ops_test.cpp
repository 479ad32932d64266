// Daylight saving, technician settings, function keys and work codes: our
// client against varnel-sim, with what each simulated terminal then holds.
#include <gtest/gtest.h>

#include "integration/zk_client_fixture.h"
#include "sdk/zk/zk_protocol.h"

namespace varnel::test::zkc {
namespace {

json Empty(const char* kind) { return {{"kind", kind}, {"punches", json::array()}}; }

TEST(ZkSettingsOps, DaylightSavingIsKeptAndReadBack) {
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, Empty("TFT")));
    ZkClient c;
    ASSERT_TRUE(t.Open(c));
    std::string start = "005", end = "005";
    // Nothing set yet: empty moments.
    ASSERT_TRUE(c.zkReadDaylightSaving(1, 1, start, end));
    EXPECT_EQ(start, "");
    EXPECT_EQ(end, "");
    ASSERT_TRUE(c.zkSetDaylightSaving(1, 1, "03280200", "09280200"));
    ASSERT_TRUE(c.zkReadDaylightSaving(1, 1, start, end));
    EXPECT_EQ(start, "03280200");
    EXPECT_EQ(end, "09280200");
    const json dst = t.State()["daylight_saving"];
    EXPECT_EQ(dst["start"], "03280200");
    EXPECT_EQ(dst["end"], "09280200");
    EXPECT_EQ(dst["on"], 1);
}

TEST(ZkSettingsOps, DaylightSavingRefusals) {
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, Empty("LCD")));
    ZkClient c;
    ASSERT_TRUE(t.Open(c));
    struct Case {
        const char* start;
        const char* end;
        int32_t error;  // expected zkLastError
    } cases[] = {
        {"0328020", "09280200", varnel::zk::err::kInvalidArgument},  // seven digits: never sent
        {"0328 200", "09280200", varnel::zk::err::kInvalidArgument},
        {"03280200", "0928020=", varnel::zk::err::kInvalidArgument},
        {"13010200", "09280200", varnel::zk::err::kRefused},  // month 13: the terminal refuses
        {"02300200", "09280200", varnel::zk::err::kRefused},  // 30 February
        {"03282400", "09280200", varnel::zk::err::kRefused},  // hour 24
        {"03280260", "09280200", varnel::zk::err::kRefused},  // minute 60
    };
    for (const auto& k : cases) {
        EXPECT_FALSE(c.zkSetDaylightSaving(1, 1, k.start, k.end)) << k.start << " " << k.end;
        EXPECT_EQ(LastError(c), k.error) << k.start << " " << k.end;
    }
    // The session survives a refusal, and nothing wrong was stored.
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(t.State()["daylight_saving"]["start"], "");
}

TEST(ZkSettingsOps, TechnicianSettingsAndKeysLandInTheState) {
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, Empty("TFT")));
    ZkClient c;
    ASSERT_TRUE(t.Open(c));
    EXPECT_TRUE(c.zkSendTechSettingA(1, 10));
    EXPECT_TRUE(c.zkSendTechSettingB(50));
    EXPECT_TRUE(c.zkSetShortcutKey(4, 1, 0, "כניסה", 1, "04:00;04:00;04:00;04:00;04:00;04:00;04:00;"));
    EXPECT_TRUE(c.zkSetShortcutKey(1, 0, 0, "", 0, "00:00;00:00;00:00;00:00;00:00;00:00;00:00;"));
    EXPECT_TRUE(c.zkSendTechSettingEnd(1, true));
    // Refused before sending: a key out of range, a bad switch time, a label
    // that could end the value.
    EXPECT_FALSE(c.zkSetShortcutKey(9, 0, 0, "", 0, "00:00;00:00;00:00;00:00;00:00;00:00;00:00;"));
    EXPECT_FALSE(c.zkSetShortcutKey(2, 0, 0, "", 0, "00:00;00:00;"));
    EXPECT_FALSE(c.zkSetShortcutKey(2, 1, 0, "a\nb", 0, "00:00;00:00;00:00;00:00;00:00;00:00;00:00;"));
    EXPECT_EQ(LastError(c), varnel::zk::err::kInvalidArgument);
    // The terminal judges the hour.
    EXPECT_FALSE(c.zkSetShortcutKey(2, 1, 0, "x", 1, "25:00;00:00;00:00;00:00;00:00;00:00;00:00;"));
    EXPECT_EQ(LastError(c), varnel::zk::err::kRefused);

    const json s = t.State();
    EXPECT_EQ(s["technician"]["TechSettingA"], "10");
    EXPECT_EQ(s["technician"]["TechSettingB"], "50");
    EXPECT_EQ(s["technician"]["TechSettingEnd"], "1");
    const json k4 = s["shortcut_keys"]["4"];
    EXPECT_EQ(k4["function"], 1);
    EXPECT_EQ(k4["state"], 0);
    EXPECT_EQ(k4["label"], "כניסה");
    EXPECT_EQ(k4["auto_switch"], 1);
    EXPECT_EQ(k4["switch_times"], json(std::vector<std::string>(7, "04:00")));
    EXPECT_EQ(s["shortcut_keys"]["1"]["label"], "");
    EXPECT_FALSE(s["shortcut_keys"].contains("2"));
}

// Work codes on both kinds, at and beyond their limits.
TEST(ZkSettingsOps, WorkCodesOnTftTerminal) {
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, Empty("TFT")));
    ZkClient c;
    ASSERT_TRUE(t.Open(c));
    EXPECT_TRUE(c.zkSetWorkCodeText(1, "פרויקט א"));
    EXPECT_TRUE(c.zkSetWorkCodeText(99998, "last"));
    EXPECT_FALSE(c.zkSetWorkCodeText(99999, "beyond"));
    EXPECT_EQ(LastError(c), varnel::zk::err::kInvalidArgument);
    EXPECT_FALSE(c.zkSetWorkCodeText(0, "zero"));
    EXPECT_FALSE(c.zkSetWorkCodeText(5, ""));
    std::string text;
    EXPECT_TRUE(c.zkGetWorkCodeText(1, text));
    EXPECT_EQ(text, "פרויקט א");
    EXPECT_FALSE(c.zkGetWorkCodeText(2, text));  // not defined
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(t.State()["workcodes"], (json{{"1", "פרויקט א"}, {"99998", "last"}}));

    EXPECT_TRUE(c.zkDeleteWorkCodeTft(1));
    EXPECT_FALSE(c.zkDeleteWorkCodeTft(1));  // gone already
    EXPECT_EQ(t.State()["workcodes"], (json{{"99998", "last"}}));
    EXPECT_TRUE(c.zkClearWorkCodesTft());
    EXPECT_EQ(t.State()["workcodes"], json::object());
}

TEST(ZkSettingsOps, WorkCodesOnLcdTerminal) {
    Terminal t;
    ASSERT_TRUE(t.Start(Link::kTcp, Empty("LCD")));
    ZkClient c;
    ASSERT_TRUE(t.Open(c));
    EXPECT_TRUE(c.zkSetWorkCode(99, 2147483647));
    EXPECT_TRUE(c.zkSetWorkCode(5, 123456789));
    EXPECT_FALSE(c.zkSetWorkCode(100, 1));  // an LCD terminal keeps 1-99
    EXPECT_EQ(LastError(c), varnel::zk::err::kRefused);
    EXPECT_FALSE(c.zkSetWorkCodeText(6, "text"));  // nor a text
    int32_t n = 0;
    EXPECT_TRUE(c.zkGetWorkCode(5, n));
    EXPECT_EQ(n, 123456789);
    EXPECT_TRUE(c.zkGetWorkCode(99, n));
    EXPECT_EQ(n, 2147483647);
    EXPECT_FALSE(c.zkGetWorkCode(100, n));
    EXPECT_EQ(t.State()["workcodes"], (json{{"5", "123456789"}, {"99", "2147483647"}}));
    EXPECT_TRUE(c.zkDeleteWorkCode(5));
    EXPECT_TRUE(c.zkClearWorkCodes());
    EXPECT_EQ(t.State()["workcodes"], json::object());
}

TEST(ZkSettingsOps, NotConnectedFailsWithoutTraffic) {
    ZkClient c;
    std::string s, e;
    EXPECT_FALSE(c.zkReadDaylightSaving(1, 1, s, e));
    EXPECT_FALSE(c.zkSetDaylightSaving(1, 1, "03280200", "09280200"));
    EXPECT_FALSE(c.zkSendTechSettingA(1, 10));
    EXPECT_FALSE(c.zkClearWorkCodes());
    EXPECT_EQ(LastError(c), varnel::zk::err::kNotConnected);
}

}  // namespace
}  // namespace varnel::test::zkc

// The technician's set-up against varnel-sim: every setting lands in the
// simulator's state; a refused step is named; an unreachable address ends
// silently; the password comes from config.ini.
#include <gtest/gtest.h>

#include "app/config.h"
#include "clock/technician.h"
#include "sdk/zk/zk_client.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"

namespace varnel::test {
namespace {

using nlohmann::json;

const std::vector<std::string> kKeyTexts = {" Shorkey 1 Set", " Shorkey 2 Set", " Shorkey 3 Set", " Shorkey 4 Set",
                                            " Shorkey 5 Set", " Shorkey 6 Set", " Shorkey 7 Set"};

std::vector<std::string> ExpectedInfo(const std::string& last) {
    std::vector<std::string> v = {"עדכון פורמט תאריך DD/MM/YY", "עדכון תאריך/שעה נוכחי"};
    v.insert(v.end(), kKeyTexts.begin(), kKeyTexts.end());
    v.push_back(last);
    return v;
}

TEST(Technician, EverySettingLandsOnTheTerminal) {
    AppHome home;
    TempFolder simFolder;
    SimFleet sims(simFolder.Path());
    const size_t t = sims.Add("zk", {{"kind", "TFT"}, {"punches", json::array()}, {"params", {{"34", 0}}}});
    const size_t refuses = sims.Add("zk", {{"kind", "TFT"}, {"punches", json::array()}, {"refused_params", {34}}});
    ASSERT_TRUE(sims.Start()) << sims.error;

    std::vector<std::string> info;
    zk::ZkClient client;
    TechnicianResult r = TechnicianUpdate(client, sims.Address(t), [&](const std::string& s) { info.push_back(s); });
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(info, ExpectedInfo("עדכון הסתיים."));

    info.clear();
    zk::ZkClient other;
    r = TechnicianUpdate(other, sims.Address(refuses), [&](const std::string& s) { info.push_back(s); });
    EXPECT_TRUE(r.connected);
    EXPECT_EQ(r.failedSteps, 1);
    // Every later step still ran; the last line names the refused one.
    EXPECT_EQ(info, ExpectedInfo("העדכון לא הושלם: השעון לא קיבל את השלב \"עדכון פורמט תאריך DD/MM/YY\""));
    client.zkDisconnect();
    other.zkDisconnect();

    sims.Stop();
    const json s = sims.State(t);
    EXPECT_EQ(s["params"]["34"], 7);
    EXPECT_FALSE(s["clock"]["last_set"].get<std::string>().empty());
    EXPECT_EQ(s["technician"], (json{{"TechSettingA", "10"}, {"TechSettingB", "50"}, {"TechSettingEnd", "1"}}));
    const json keys = s["shortcut_keys"];
    ASSERT_EQ(keys.size(), 7u);
    for (int k : {1, 2, 3, 5, 7}) {
        const json key = keys[std::to_string(k)];
        EXPECT_EQ(key["function"], 0) << k;
        EXPECT_EQ(key["label"], "") << k;
        EXPECT_EQ(key["auto_switch"], 0) << k;
        EXPECT_EQ(key["switch_times"], json(std::vector<std::string>(7, "00:00"))) << k;
    }
    EXPECT_EQ(keys["4"], (json{{"function", 1}, {"state", 0}, {"label", "כניסה"}, {"auto_switch", 1},
                              {"switch_times", std::vector<std::string>(7, "04:00")}}));
    EXPECT_EQ(keys["6"], (json{{"function", 1}, {"state", 1}, {"label", "יציאה"}, {"auto_switch", 1},
                              {"switch_times", std::vector<std::string>(7, "12:00")}}));
    // The refusing terminal still got the keys and the closing call.
    EXPECT_EQ(sims.State(refuses)["shortcut_keys"].size(), 7u);
    EXPECT_EQ(sims.State(refuses)["technician"]["TechSettingEnd"], "1");
}

TEST(Technician, UnreachableAddressEndsSilently) {
    AppHome home;
    WriteFile(home.File("config.ini"), "[Config]\r\nZkConnectTimeoutMs=300\r\nZkReplyTimeoutMs=300\r\n");
    SetConfigPath(home.File("config.ini"));
    std::vector<std::string> info;
    zk::ZkClient client;
    const TechnicianResult r =
        TechnicianUpdate(client, "127.0.0.1:9", [&](const std::string& s) { info.push_back(s); });
    EXPECT_FALSE(r.connected);
    EXPECT_FALSE(r.Ok());
    EXPECT_TRUE(info.empty());
    SetConfigPath("config.ini");
}

TEST(Technician, PasswordFromConfig) {
    AppHome home;
    SetConfigPath(home.File("config.ini"));
    // No file, no key: the program's password.
    EXPECT_TRUE(TechnicianPasswordMatches("4826"));
    for (const char* wrong : {"4826 ", " 4826", "48260", "482", ""}) EXPECT_FALSE(TechnicianPasswordMatches(wrong)) << wrong;
    WriteFile(home.File("config.ini"), "[Config]\r\nTechnicianPassword=Zz-7 1\r\n");
    EXPECT_TRUE(TechnicianPasswordMatches("Zz-7 1"));
    EXPECT_FALSE(TechnicianPasswordMatches("zz-7 1"));
    EXPECT_FALSE(TechnicianPasswordMatches("4826"));
    // An empty key opens nothing, not everything.
    WriteFile(home.File("config.ini"), "[Config]\r\nTechnicianPassword=\r\n");
    EXPECT_FALSE(TechnicianPasswordMatches(""));
    SetConfigPath("config.ini");
    // The default config.ini text does not carry it.
    EXPECT_EQ(std::string(DefaultConfigText()).find("Technician"), std::string::npos);
}

}  // namespace
}  // namespace varnel::test

// Employee names in both encodings against varnel-sim: the bytes the
// terminal then holds, the names read back, and a name past its limit
// refused by varnel-cli before anything is sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sdk/zk/zk_client.h"
#include "support/run_cli.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

namespace varnel::test {
namespace {

using nlohmann::json;

std::string Repeat(const std::string& letter, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += letter;
    return s;
}

std::string Hex(const std::string& bytes) {
    static const char* k = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += k[c >> 4];
        out += k[c & 15];
    }
    return out;
}

// windows-1255 fills the whole field with Hebrew letters: 23 on TFT, 8 on
// LCD, one byte each; the name comes back as it went.
TEST(EmployeeNames, Windows1255FillsTheFieldAndComesBack) {
    for (bool tft : {true, false}) {
        SCOPED_TRACE(tft ? "TFT" : "LCD");
        AppHome home;
        WriteFile(home.File("config.ini"), "[Config]\r\nNameEncoding=windows-1255\r\n");
        TempFolder simFolder;
        SimFleet sims(simFolder.Path());
        const size_t t = sims.Add("zk", {{"kind", tft ? "TFT" : "LCD"}, {"punches", json::array()}});
        ASSERT_TRUE(sims.Start()) << sims.error;
        const std::string name = Repeat("ש", tft ? 23 : 8);
        zk::ZkClient c;
        ASSERT_TRUE(c.zkOpenNetwork(sims.Address(t), 4370));
        ASSERT_TRUE(c.zkSetUserInfoText(1, "12", name, "", 0, true));
        // One letter more does not fit, and nothing is sent.
        EXPECT_FALSE(c.zkSetUserInfoText(1, "13", name + "ש", "", 0, true));
        ASSERT_TRUE(c.zkReadAllUsers(1));
        std::string number, back, password;
        int32_t privilege = 0;
        bool enabled = false;
        ASSERT_TRUE(c.zkNextUserText(1, number, back, password, privilege, enabled));
        EXPECT_EQ(back, name);
        EXPECT_FALSE(c.zkNextUserText(1, number, back, password, privilege, enabled));
        c.zkDisconnect();
        sims.Stop();
        const json state = sims.State(t);
        ASSERT_EQ(state["users"].size(), 1u);
        EXPECT_EQ(state["users"][0]["name_hex"], Hex(std::string(tft ? 23 : 8, '\xF9')));
    }
}

// In UTF-8 (the default) a Hebrew letter takes two bytes: 11 fit a TFT
// terminal, the 12th is refused by varnel-cli with the limit in letters
// before anything is sent.
TEST(EmployeeNames, ANameTooLongIsRefusedNamingTheLimit) {
    TempFolder home, simFolder;
    SimFleet sims(simFolder.Path());
    const size_t t = sims.Add("zk", {{"kind", "TFT"}, {"punches", json::array()}});
    ASSERT_TRUE(sims.Start()) << sims.error;
    AddNetworkTerminal(home.Path(), 1, "Gate", sims.Address(t));
    CliResult r = RunVarnelCli(home.Path(), {"users", "Gate", "add", "7", "--name", Repeat("ד", 12)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("עד 11 אותיות בעברית"), std::string::npos) << r.err;
    r = RunVarnelCli(home.Path(), {"enroll", "Gate", "7", "--name", Repeat("ד", 12), "--fingers", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE((r.out + r.err).find("עד 11 אותיות בעברית"), std::string::npos) << r.out << r.err;
    r = RunVarnelCli(home.Path(), {"users", "Gate", "add", "7", "--name", "Dana\x01"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("תווי בקרה"), std::string::npos) << r.err;
    json state = sims.State(t);
    EXPECT_TRUE(state["users"].empty());
    r = RunVarnelCli(home.Path(), {"users", "Gate", "add", "7", "--name", Repeat("ד", 11)});
    EXPECT_EQ(r.status, 0) << r.err;
    sims.Stop();
    state = sims.State(t);
    ASSERT_EQ(state["users"].size(), 1u);
    EXPECT_EQ(state["users"][0]["name"], Repeat("ד", 11));
}

}  // namespace
}  // namespace varnel::test

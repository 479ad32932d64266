// varnel-cli /AUTO against simulated terminals that keep a communication key:
// the key stored with a terminal's row reaches its connection; a wrong or a
// missing key is said in a status line, and the key itself appears nowhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

namespace varnel::test {
namespace {

using nlohmann::json;

json KeyedTerminal(long key, long firstUser) {
    json p = json::array();
    for (long i = 0; i < 4; ++i)
        p.push_back({{"user", std::to_string(firstUser + i)}, {"time", PunchTime(i * 61)}, {"state", 0}});
    json state = {{"kind", "TFT"}, {"punches", p}};
    if (key) state["comm_key"] = key;
    return state;
}

TEST(CommKeyDownload, EachTerminalIsReachedWithItsOwnKey) {
    TempFolder home, simFolder;
    WriteFile(home.File("config.ini"), "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\nUserIDLen=5\r\n");
    SimFleet sims(simFolder.Path());
    const size_t right = sims.Add("zk", KeyedTerminal(482913, 100));
    const size_t wrong = sims.Add("zk", KeyedTerminal(771204, 200));
    const size_t none = sims.Add("zk", KeyedTerminal(650388, 300));
    const size_t open = sims.Add("zk", KeyedTerminal(0, 400));
    ASSERT_TRUE(sims.Start()) << sims.error;
    const struct {
        const char* name;
        size_t sim;
        const char* key;
    } rows[] = {{"Keyed", right, "482913"}, {"Wrong key", wrong, "771205"}, {"No key", none, ""},
                {"Open", open, "129934"}};
    int id = 1;
    for (const auto& r : rows) {
        TerminalSpec t;
        t.id = id;
        t.name = r.name;
        t.ip = sims.Address(r.sim);
        AddTerminalRow(home.Path(), t);
        SetTerminalCommKey(home.Path(), id++, r.key);
    }

    const CliRun run = RunCli(home.Path(), {"/AUTO"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto lines = StatusLines(run.out);
    const auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("משעון 'Keyed' הורדו 4 רשומות")) << run.out;
    EXPECT_TRUE(has("משעון 'Open' הורדו 4 רשומות")) << run.out;
    EXPECT_TRUE(has("השעון 'Wrong key' דחה את מפתח התקשורת")) << run.out;
    EXPECT_TRUE(has("התחברות לשעון 'Wrong key' נכשלה")) << run.out;
    EXPECT_TRUE(has("השעון 'No key' דורש מפתח תקשורת")) << run.out;
    EXPECT_TRUE(has("התחברות לשעון 'No key' נכשלה")) << run.out;
    sims.Stop();

    // The terminals that would not talk keep their punches; the others were cleared.
    EXPECT_EQ(sims.State(right)["punches"].size(), 0u);
    EXPECT_EQ(sims.State(open)["punches"].size(), 0u);
    EXPECT_EQ(sims.State(wrong)["punches"].size(), 4u);
    EXPECT_EQ(sims.State(none)["punches"].size(), 4u);
    const std::string records = ReadFile(home.File("Records.dat"));
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 8);

    // No key, right or wrong, in anything the run printed or logged.
    const std::string log = ReadFile(home.File("log.txt"));
    for (const char* key : {"482913", "771205", "771204", "129934"}) {
        EXPECT_EQ(log.find(key), std::string::npos) << key;
        EXPECT_EQ(run.out.find(key), std::string::npos) << key;
        EXPECT_EQ(run.err.find(key), std::string::npos) << key;
    }
}

}  // namespace
}  // namespace varnel::test

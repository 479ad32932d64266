// A run over a mixed list of terminals gives the same records file, backups,
// status lines, icons and exit status whether the terminals are read one
// after the other (TerminalsAtOnce=1) or ahead of their turn, with and
// without faults, and a stop ends it after the terminal in hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "app/errors.h"
#include "app/run_stop.h"
#include "db/database.h"
#include "jobs/startup.h"
#include "records/download_run.h"
#include "support/captured_operator.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"
#include "terminals/terminal_list.h"

namespace varnel::test {
namespace {

using nlohmann::json;

json ZkState(const std::string& kind, long punches, long firstUser) {
    json p = json::array();
    for (long i = 0; i < punches; ++i)
        p.push_back({{"user", std::to_string(firstUser + i)}, {"time", PunchTime(firstUser + i * 61)},
                     {"state", static_cast<int>(i % 2)}, {"workcode", 0}});
    return {{"kind", kind}, {"punches", p}};
}

json SupremaState(long punches) {
    json log = json::array();
    for (long i = 0; i < punches; ++i)
        log.push_back({{"event", 0x27}, {"tna", static_cast<int>(i % 2)}, {"time", PunchTime(300000 + i * 61)},
                       {"user", 80000 + i}});
    return {{"device_id", 1234567}, {"device_type", 1}, {"log", log}};
}

// One terminal of a test list.
struct Terminal {
    std::string name;
    std::string family = "zk";  // "zk", "suprema", or "nobody" (nothing listens)
    json state;
    std::vector<std::string> faults;
    std::string machine = "1";
    std::string active = "1";
    bool checked = true;
    size_t sim = 0;  // its simulator, once added
};

// The list every test walks: answering terminals of both kinds and both
// families, dead ones between them, rows the run passes over.
std::vector<Terminal> MixedList() {
    return {
        {"Good TFT", "zk", ZkState("TFT", 5, 1000), {}, "12"},
        {"Silent", "zk", ZkState("TFT", 4, 2000), {"silent_at_command=CONNECT"}, "2"},
        {"Unchecked", "zk", ZkState("TFT", 3, 3000), {}, "3", "1", false},
        {"Refusing", "nobody", {}, {}, "4"},
        {"Empty", "zk", ZkState("TFT", 0, 0), {}, "5"},
        {"Suprema", "suprema", SupremaState(3), {}, "1"},
        {"Inactive", "zk", ZkState("TFT", 2, 4000), {}, "7", "0"},
        {"Good LCD", "zk", ZkState("LCD", 4, 5000), {}, "345"},
        {"Silent 2", "zk", ZkState("LCD", 2, 6000), {"silent_at_command=CONNECT"}, "9"},
        {"Good 3", "zk", ZkState("TFT", 3, 7000), {}, "10"},
    };
}

// What a run left, everything that must not depend on the setting.
struct Outcome {
    int status = -1;  // exit status, or the summary's own reading of it
    std::vector<std::string> lines;
    std::vector<std::string> messages;
    std::vector<std::string> icons;
    std::string records;
    std::string lastBackup;
    std::map<std::string, size_t> held;  // punches each terminal still holds
    std::map<std::string, size_t> inLedger;  // punch ledger rows by line terminal number ("003")
};

void ExpectSame(const Outcome& one, const Outcome& many) {
    EXPECT_EQ(one.status, many.status);
    EXPECT_EQ(one.lines, many.lines);
    EXPECT_EQ(one.messages, many.messages);
    EXPECT_EQ(one.icons, many.icons);
    EXPECT_EQ(one.records, many.records);
    EXPECT_EQ(one.lastBackup, many.lastBackup);
    EXPECT_EQ(one.held, many.held);
}

// An application folder with its own simulated terminals.
class Office {
public:
    Office(std::vector<Terminal> terminals, int atOnce) : sims_(simFolder_.Path()), terminals_(std::move(terminals)) {
        for (auto& t : terminals_)
            if (t.family != "nobody") t.sim = sims_.Add(t.family, t.state, t.faults);
        // Short waits keep the dead terminals' cost small.
        WriteFile(home_.File("config.ini"),
                  "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\nZkConnectTimeoutMs=1000\r\n"
                  "ZkReplyTimeoutMs=700\r\nTerminalsAtOnce=" +
                      std::to_string(atOnce) + "\r\n");
    }

    bool Start() {
        if (!sims_.Start()) return false;
        int id = 1;
        for (const auto& t : terminals_) {
            TerminalSpec s;
            s.id = id++;
            s.name = t.name;
            s.machine = t.machine;
            s.ip = Address(t);
            s.active = t.active;
            s.family = t.family == "suprema" ? "1" : "0";
            AddTerminalRow(home_.Path(), s);
        }
        return true;
    }
    std::string Error() const { return sims_.error; }

    std::string Address(const Terminal& t) const {
        if (t.family != "nobody") return sims_.Address(t.sim);
        // A loopback port where nothing listens: the connection is refused.
        const std::string a = sims_.Address(0);
        return a.substr(0, a.rfind(':')) + ":9";
    }

    // The list as the window holds it.
    void Fill(TerminalList& list) const {
        SetupListColumns(list);
        for (const auto& t : terminals_) {
            TerminalRow r;
            r.cells = {t.name, t.machine, "רשת", Address(t), "", "", t.active,
                       t.family == "suprema" ? "1" : "0", "", "1"};
            r.checked = t.checked;
            list.AddRow(r);
        }
    }

    // The download in this process, as the window runs it; `op` sees the lines.
    DownloadSummary RunHere(TerminalList& list) {
        ::setenv("VARNEL_HOME", home_.Path().c_str(), 1);
        char cwd[4096];
        const bool haveCwd = ::getcwd(cwd, sizeof cwd) != nullptr;
        RunStartupSteps();
        Fill(list);
        DownloadSummary s;
        try {
            s = cmdDownloadRecords_Click(list);
        } catch (...) {
            ADD_FAILURE() << "the run threw";
        }
        if (haveCwd && ::chdir(cwd) != 0) ADD_FAILURE() << "cannot go back to " << cwd;
        ::unsetenv("VARNEL_HOME");
        return s;
    }

    const std::string& Home() const { return home_.Path(); }

    CliRun RunCli(const std::vector<std::string>& args) { return test::RunCli(home_.Path(), args); }

    // Files and terminals after a run (the simulators are stopped).
    void Collect(Outcome& o) {
        o.records = FileExists(home_.File("Records.dat")) ? ReadFile(home_.File("Records.dat")) : "<none>";
        std::vector<std::string> names;
        const std::string folder = home_.File("backup");
        if (std::filesystem::is_directory(folder))
            for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        o.lastBackup = names.empty() ? std::string("<none>") : ReadFile(names.back());
        if (FileExists(home_.File("Punches.sqlite"))) {
            auto ledger = db::OpenSqlite(home_.File("Punches.sqlite"));
            for (const auto& r : ledger->Query("SELECT Terminal, COUNT(*) FROM Punches GROUP BY Terminal"))
                o.inLedger[db::AsText(r[0])] = static_cast<size_t>(db::AsInt(r[1]));
        }
        sims_.Stop();
        for (const auto& t : terminals_) {
            if (t.family == "nobody") continue;
            const json s = sims_.State(t.sim);
            o.held[t.name] = t.family == "suprema" ? s["log"].size() : s["punches"].size();
        }
    }

private:
    TempFolder simFolder_;
    TempFolder home_;
    SimFleet sims_;
    std::vector<Terminal> terminals_;
};

// The download in this process over `terminals` with the setting at `atOnce`;
// `onLine` sees each status line as it is shown.
Outcome RunInProcess(const std::vector<Terminal>& terminals, int atOnce, DownloadSummary* summary = nullptr,
                     const std::function<void(const std::string&)>& onLine = {},
                     const std::function<void(const std::string& home)>& before = {}) {
    struct Watching : CapturedOperator {
        std::function<void(const std::string&)> onLine;
        void StatusLine(const std::string& line) override {
            CapturedOperator::StatusLine(line);
            if (onLine) onLine(lines.back());
        }
    } op;
    op.onLine = onLine;
    Office office(terminals, atOnce);
    Outcome o;
    if (!office.Start()) {
        ADD_FAILURE() << office.Error();
        return o;
    }
    if (before) before(office.Home());
    TerminalList list;
    const DownloadSummary s = office.RunHere(list);
    if (summary) *summary = s;
    o.status = (s.failed > 0 || s.endedEarly || s.stopped) ? 1 : 0;
    o.lines = op.lines;
    o.messages = op.messages;
    for (const auto& r : list.Rows()) o.icons.push_back(r.icon);
    office.Collect(o);
    return o;
}

Outcome RunAuto(const std::vector<Terminal>& terminals, int atOnce) {
    Office office(terminals, atOnce);
    Outcome o;
    if (!office.Start()) {
        ADD_FAILURE() << office.Error();
        return o;
    }
    const CliRun run = office.RunCli({"/AUTO"});
    o.status = run.status;
    o.lines = StatusLines(run.out);
    o.messages = TextLines(run.err);
    office.Collect(o);
    return o;
}

TEST(FleetRun, MixedListGivesTheSameRunOneAtATimeAndAtOnce) {
    DownloadSummary oneS, manyS, twoS;
    const Outcome one = RunInProcess(MixedList(), 1, &oneS);
    const Outcome many = RunInProcess(MixedList(), 16, &manyS);
    // Fewer at once than dead terminals in reach: the bound itself is walked.
    const Outcome two = RunInProcess(MixedList(), 2, &twoS);
    ExpectSame(one, many);
    ExpectSame(one, two);

    // And the run is the right one, not merely the same one.
    EXPECT_EQ(oneS.taken, 8);
    EXPECT_EQ(oneS.downloaded, 5);
    EXPECT_EQ(oneS.failed, 3);
    EXPECT_EQ(oneS.records, 5 + 3 + 4 + 3);
    for (const auto* s : {&manyS, &twoS}) {
        EXPECT_EQ(s->taken, oneS.taken);
        EXPECT_EQ(s->downloaded, oneS.downloaded);
        EXPECT_EQ(s->failed, oneS.failed);
        EXPECT_EQ(s->records, oneS.records);
    }
    const std::map<std::string, size_t> held = {{"Good TFT", 0}, {"Silent", 4}, {"Unchecked", 3}, {"Empty", 0},
                                                {"Suprema", 3},  {"Inactive", 2}, {"Good LCD", 0}, {"Silent 2", 2},
                                                {"Good 3", 0}};
    EXPECT_EQ(many.held, held);
    EXPECT_EQ(TextLines(many.records).size(), 15u);
    EXPECT_EQ(many.lastBackup, many.records);
    EXPECT_EQ(many.icons, (std::vector<std::string>{"ok", "disconnect", "disconnect", "disconnect", "ok", "ok",
                                                    "disconnect", "ok", "disconnect", "ok"}));
    const std::vector<std::string> firstLines = {
        "אנא המתן. מתחבר לשעון 'Good TFT'......", "התחברות לשעון 'Good TFT' הצליחה", "מוריד רשומות. אנא המתן.....",
        "משעון 'Good TFT' הורדו 5 רשומות",          "אנא המתן. מתחבר לשעון 'Silent'......",
        "התחברות לשעון 'Silent' נכשלה",
    };
    ASSERT_GE(many.lines.size(), firstLines.size());
    EXPECT_EQ(std::vector<std::string>(many.lines.begin(), many.lines.begin() + 6), firstLines);
    EXPECT_EQ(many.lines.back(), "הורדת רשומות מהשעונים הסתיימה");
}

// Faults of the exactly-once table on a terminal after a dead one: the same
// outcome at both settings, and nothing both in the file and on a terminal.
struct Fault {
    const char* name;
    std::vector<std::string> faults;
};

class FleetFault : public ::testing::TestWithParam<Fault> {};

TEST_P(FleetFault, BehavesTheSameOneAtATimeAndAtOnce) {
    std::vector<Terminal> list = {
        {"A", "zk", ZkState("TFT", 50, 10000), {}, "1"},
        {"Dead", "zk", ZkState("TFT", 5, 20000), {"silent_at_command=CONNECT"}, "2"},
        {"Faulty", "zk", ZkState("LCD", 60, 30000), GetParam().faults, "3"},
        {"Refusing", "nobody", {}, {}, "4"},
        {"D", "zk", ZkState("TFT", 40, 40000), {}, "5"},
    };
    const Outcome one = RunAuto(list, 1);
    const Outcome many = RunAuto(list, 16);
    ExpectSame(one, many);
    EXPECT_EQ(one.status, 1) << "a dead terminal fails the run";
    const size_t linesInFile = many.records == "<none>" ? 0 : TextLines(many.records).size();
    // A terminal whose clear did not happen still holds punches that are in
    // the file: the ledger holds them too, so the next run passes them over.
    size_t heldAndTaken = 0, ledgerRows = 0;
    for (const auto& [name, number] : {std::pair{"A", "001"}, {"Faulty", "003"}, {"D", "005"}})
        if (many.inLedger.count(number)) heldAndTaken += many.held.at(name);
    for (const auto& [number, n] : many.inLedger) ledgerRows += n;
    EXPECT_EQ(ledgerRows, linesInFile) << "the ledger holds exactly the punches of the file";
    EXPECT_EQ(linesInFile + many.held.at("A") + many.held.at("Faulty") + many.held.at("D") - heldAndTaken, 150u)
        << "every punch of the answering terminals once: in the file, or on its terminal and not taken";
}

INSTANTIATE_TEST_SUITE_P(Faults, FleetFault,
                         ::testing::Values(Fault{"RefusedClear", {"error_at_command=CLEAR_ATTLOG"}},
                                           Fault{"DroppedAtTheClear", {"drop_at_command=CLEAR_ATTLOG"}},
                                           Fault{"SilentAtTheClear", {"silent_at_command=CLEAR_ATTLOG"}},
                                           Fault{"DroppedMidChunk", {"drop_after_bytes=800"}},
                                           Fault{"Drip", {"drip_ms=5"}}),
                         [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.name); });

// A stop asked for while a terminal is handled ends the run after it: the
// terminals after it keep every punch even when they were read already.
TEST(FleetRun, StopEndsTheRunAfterTheTerminalInHand) {
    const std::vector<Terminal> list = {
        {"A", "zk", ZkState("TFT", 5, 1000), {}, "1"},
        {"B", "zk", ZkState("LCD", 6, 2000), {}, "2"},
        {"C", "zk", ZkState("TFT", 7, 3000), {}, "3"},
        {"D", "zk", ZkState("TFT", 8, 4000), {}, "4"},
    };
    for (int atOnce : {1, 16}) {
        SCOPED_TRACE(atOnce);
        DownloadSummary s;
        const Outcome o = RunInProcess(list, atOnce, &s, [](const std::string& line) {
            if (line == "משעון 'B' הורדו 6 רשומות") RequestStop();
        });
        EXPECT_TRUE(s.stopped);
        EXPECT_EQ(s.downloaded, 2);
        ASSERT_FALSE(o.lines.empty());
        EXPECT_EQ(o.lines.back(), "הורדת הרשומות הופסקה לבקשת המשתמש. שעונים שלא טופלו שומרים את הרשומות שלהם");
        EXPECT_EQ(o.held, (std::map<std::string, size_t>{{"A", 0}, {"B", 0}, {"C", 7}, {"D", 8}}));
        EXPECT_EQ(TextLines(o.records).size(), 11u);
        EXPECT_EQ(o.icons, (std::vector<std::string>{"ok", "ok", "disconnect", "disconnect"}));
        ClearStopRequest();
    }
}

// A stop that comes before the run is under way is not lost: asked before
// it starts, or while it waits for another run to end, nothing is touched.
TEST(FleetRun, StopBeforeTheRunStartsOrWhileItWaitsTouchesNothing) {
    const std::vector<Terminal> list = {
        {"A", "zk", ZkState("TFT", 5, 1000), {}, "1"},
        {"B", "zk", ZkState("LCD", 6, 2000), {}, "2"},
    };
    const std::string stopped = "הורדת הרשומות הופסקה לבקשת המשתמש. שעונים שלא טופלו שומרים את הרשומות שלהם";
    const std::map<std::string, size_t> untouched = {{"A", 5}, {"B", 6}};
    {
        SCOPED_TRACE("asked before");
        DownloadSummary s;
        const Outcome o = RunInProcess(list, 16, &s, {}, [](const std::string&) { RequestStop(); });
        EXPECT_TRUE(s.stopped);
        EXPECT_EQ(o.lines, std::vector<std::string>{stopped});
        EXPECT_EQ(o.held, untouched);
        EXPECT_EQ(o.records, "<none>");
        ClearStopRequest();
    }
    {
        SCOPED_TRACE("asked while waiting for another run");
        int held = -1;
        DownloadSummary s;
        const Outcome o = RunInProcess(
            list, 16, &s,
            [](const std::string& line) {
                if (line == "ממתין לסיום הורדה אחרת בתיקיית התוכנה.....") RequestStop();
            },
            [&](const std::string& home) {
                // Another run holds the folder (for longer than this test lasts).
                WriteFile(home + "config.ini", ReadFile(home + "config.ini") + "RunLockWaitSeconds=600\r\n");
                held = ::open((home + "download.lock").c_str(), O_RDWR | O_CREAT, 0600);
                ASSERT_GE(held, 0);
                ASSERT_EQ(::flock(held, LOCK_EX), 0);
            });
        EXPECT_TRUE(s.stopped);
        EXPECT_FALSE(s.endedEarly);
        ASSERT_FALSE(o.lines.empty());
        EXPECT_EQ(o.lines.back(), stopped);
        EXPECT_EQ(o.held, untouched);
        EXPECT_EQ(o.records, "<none>");
        if (held >= 0) ::close(held);
        ClearStopRequest();
    }
}

}  // namespace
}  // namespace varnel::test

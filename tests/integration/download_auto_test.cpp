// varnel-cli /AUTO end to end: a real DB.sqlite, real records and backup
// files, and terminals simulated by varnel-sim on this process's loopback
// address.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

namespace varnel::test {
namespace {

using nlohmann::json;

const std::string kConnectedTo = "התחברות לשעון '";
const std::string kFinished = "הורדת רשומות מהשעונים הסתיימה";
const std::string kNoneChosen = "לא נבחרו שעונים להורדת נתונים";
const std::string kFileError = "שגיאה בפתיחת הקובץ או מיקום קובץ שגוי";

std::vector<std::string> StatusLines(const CliRun& run) { return test::StatusLines(run.out); }

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A KALDOR record line: terminal number, state code, DDMMYYhhmm, last 6 of
// the employee number and last 4 of the work code, zero-filled.
std::string Kaldor(const std::string& t3, int state, const std::string& time, long user, long work = 0) {
    char b[64];
    std::snprintf(b, sizeof b, "%s%c%.2s%.2s%.2s%.2s%.2s%06ld%04ld", t3.c_str(), state == 1 ? '2' : '1',
                  time.c_str() + 8, time.c_str() + 5, time.c_str() + 2, time.c_str() + 11, time.c_str() + 14,
                  user % 1000000, work % 10000);
    return b;
}

json ZkState(const std::string& kind, long punches, long firstUser = 1, long timeBase = 0) {
    json p = json::array();
    for (long i = 0; i < punches; ++i)
        p.push_back({{"user", std::to_string(firstUser + i)}, {"time", PunchTime(timeBase + i * 61)},
                     {"state", static_cast<int>(i % 2)}, {"verify", 1}, {"workcode", static_cast<int>(i % 3)}});
    return {{"kind", kind}, {"punches", p}};
}

class DownloadAuto : public ::testing::Test {
protected:
    TempFolder home;
    TempFolder simFolder;
    SimFleet sims{simFolder.Path()};
    int nextId = 1;

    void SetUp() override { Config("KALDOR", "Records.dat"); }

    void Config(const std::string& format, const std::string& fileName) {
        WriteFile(home.File("config.ini"),
                  "[Config]\r\nFileFormat=" + format + "\r\nFileName=" + fileName + "\r\nUserIDLen=5\r\n");
    }

    void StartSims() { ASSERT_TRUE(sims.Start()) << sims.error; }

    void Row(const std::string& name, const std::string& machine, const std::string& address,
             const std::string& family, const std::string& active = "1") {
        TerminalSpec t;
        t.id = nextId++;
        t.name = name;
        t.machine = machine;
        t.ip = address;
        t.family = family;
        t.active = active;
        AddTerminalRow(home.Path(), t);
    }

    std::vector<std::string> Records() { return TextLines(ReadFile(home.File("Records.dat"))); }
    std::string Log() { return ReadFile(home.File("log.txt")); }

    std::vector<std::string> Backups() {
        std::vector<std::string> names;
        if (!FileExists(home.File("backup"))) return names;
        for (const auto& e : std::filesystem::directory_iterator(home.File("backup")))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::vector<std::string> KaldorLines(const json& state, const std::string& t3) {
    std::vector<std::string> out;
    for (const auto& p : state["punches"])
        out.push_back(Kaldor(t3, p["state"].get<int>(), p["time"].get<std::string>(),
                             std::stol(p["user"].get<std::string>()), p["workcode"].get<long>()));
    return out;
}

TEST_F(DownloadAuto, NothingToDownloadContactsNoTerminal) {
    // An empty table, then only inactive rows.
    for (bool withRows : {false, true}) {
        if (withRows) {
            Row("Off ZK", "1", "127.0.0.1:1", "0", "0");
            Row("Off Suprema", "1", "127.0.0.1:1", "1", "0");
        }
        CliRun run = RunCli(home.Path(), {"/AUTO"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(StatusLines(run), std::vector<std::string>{kNoneChosen});
        EXPECT_FALSE(FileExists(home.File("Records.dat")));
        EXPECT_TRUE(Backups().empty());
    }
}

TEST_F(DownloadAuto, EveryTerminalFailingToConnectIsReportedAndTheRunEnds) {
    // Ports on this process's address where nothing listens.
    sims.Add("zk", ZkState("TFT", 1));
    StartSims();
    std::string host = sims.Address(0).substr(0, sims.Address(0).rfind(':'));
    sims.Stop();
    Row("Dead ZK", "1", host + ":9", "0");
    Row("Dead Suprema", "1", host + ":9", "1");
    CliRun run = RunCli(home.Path(), {"/AUTO"});
    EXPECT_EQ(run.status, 1);
    auto lines = StatusLines(run);
    EXPECT_TRUE(Contains(lines, kConnectedTo + "Dead ZK' נכשלה"));
    EXPECT_TRUE(Contains(lines, kConnectedTo + "Dead Suprema' נכשלה"));
    EXPECT_TRUE(Contains(lines, "שגיאה בחיבור לשעון: 'Dead Suprema'"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kFinished);
    EXPECT_FALSE(FileExists(home.File("Records.dat")));
    EXPECT_NE(run.out.find("2 failed"), std::string::npos) << run.out;
}

TEST_F(DownloadAuto, MixedFleetIsDownloadedBackedUpAndZkTerminalsCleared) {
    json tft = ZkState("TFT", 3, 123, 0);
    json lcd = ZkState("LCD", 2, 4500, 100000);
    json empty = ZkState("TFT", 0);
    // Suprema: only events 0x27/0x37 with T&A 0 or 1 are punches.
    json log = json::array();
    struct SupremaCase {
        int event, tna;
        bool taken;
    } cases[] = {{0x27, 0, true}, {0x37, 1, true}, {0x27, 2, false}, {0x01, 0, false},
                 {0x37, 0, true}, {0x28, 1, false}, {0x27, 3, false}};
    std::vector<std::string> supremaLines;
    long user = 70000;
    for (const auto& c : cases) {
        std::string t = PunchTime(200000 + user);
        log.push_back({{"event", c.event}, {"tna", c.tna}, {"time", t}, {"user", user}});
        if (c.taken) supremaLines.push_back(Kaldor("345", c.tna, t, user));
        ++user;
    }
    json suprema = {{"device_id", 1234567}, {"device_type", 1}, {"log", log}};
    size_t a = sims.Add("zk", tft), b = sims.Add("zk", lcd), e = sims.Add("zk", empty);
    size_t s = sims.Add("suprema", suprema);
    StartSims();
    Row("TFT one", "12", sims.Address(a), "0");
    Row("Inactive", "9", sims.Address(a), "0", "0");
    Row("LCD two", "345", sims.Address(b), "0");
    Row("Empty", "3", sims.Address(e), "0");
    Row("Suprema", "1", sims.Address(s), "1");

    const auto before = std::time(nullptr);
    CliRun run = RunCli(home.Path(), {"/AUTO"});
    const auto after = std::time(nullptr);
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    std::vector<std::string> expected = KaldorLines(tft, "012");
    for (const auto& l : KaldorLines(lcd, "345")) expected.push_back(l);
    for (const auto& l : supremaLines) expected.push_back(l);
    EXPECT_EQ(Records(), expected);

    auto lines = StatusLines(run);
    for (const char* line : {"משעון 'TFT one' הורדו 3 רשומות", "משעון 'LCD two' הורדו 2 רשומות",
                             "אין רשומות חדשות להורדה בשעון 'Empty'", "משעון 'Suprema' הורדו 3 רשומות"})
        EXPECT_TRUE(Contains(lines, line)) << line << "\n" << run.out;
    EXPECT_FALSE(Contains(lines, kConnectedTo + "Inactive' הצליחה"));
    EXPECT_EQ(lines.back(), kFinished);

    // Three terminals wrote: one backup per minute stamp, the last one whole.
    auto backups = Backups();
    ASSERT_FALSE(backups.empty());
    EXPECT_EQ(ReadFile(home.File("backup/" + backups.back())), ReadFile(home.File("Records.dat")));
    if (before / 60 == after / 60) {
        EXPECT_EQ(backups.size(), 1u) << "same minute, same stamp";
    }

    std::string log_ = Log();
    EXPECT_NE(log_.find("Open " + home.File("Records.dat") + " = SUCCESS"), std::string::npos);
    EXPECT_EQ(log_.find("Reading record number"), std::string::npos);  // no /TEST

    sims.Stop();
    EXPECT_TRUE(sims.State(a)["punches"].empty());
    EXPECT_TRUE(sims.State(b)["punches"].empty());
    EXPECT_EQ(sims.State(s)["log"].size(), log.size());  // Suprema keeps its log
}

TEST_F(DownloadAuto, NodelKeepsZkRecordsAndTestTracesEachOne) {
    json tft = ZkState("TFT", 3, 123, 0);
    size_t a = sims.Add("zk", tft);
    size_t b = sims.Add("zk", ZkState("LCD", 1, 777, 0));
    StartSims();
    Row("TFT", "12", sims.Address(a), "0");
    Row("LCD", "5", sims.Address(b), "0");
    // Without a job word the list is printed and nothing is downloaded.
    CliRun run = RunCli(home.Path(), {"/NODEL"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("TFT\t12\tרשת\t" + sims.Address(a)), std::string::npos) << run.out;
    EXPECT_FALSE(FileExists(home.File("Records.dat")));
    run = RunCli(home.Path(), {"/auto/nodel", "/test"});  // lower case, anywhere
    EXPECT_EQ(run.status, 0) << run.err;
    // A second run passes over the punches the first took: the ledger knows them.
    run = RunCli(home.Path(), {"/AUTO", "/NODEL"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("משעון 'TFT' דולגו 3 רשומות שכבר נקלטו"), std::string::npos) << run.out;
    std::vector<std::string> once = KaldorLines(tft, "012");
    once.push_back(Kaldor("005", 0, PunchTime(0), 777));
    EXPECT_EQ(Records(), once);
    // SkipKnownPunches=0: as before the ledger, each run writes them all again.
    WriteFile(home.File("config.ini"), ReadFile(home.File("config.ini")) + "SkipKnownPunches=0\r\n");
    run = RunCli(home.Path(), {"/AUTO", "/NODEL"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(Records(), twice);

    const std::string log_ = Log();
    // PunchTime(0) is 2026-03-01 08:00; the next two are 61 s apart.
    for (const char* trace : {"Reading record number 1: MN=12,EN=123D=1-3-2026,T=8:0,WC=0",
                              "Reading record number 2: MN=12,EN=124D=1-3-2026,T=8:1,WC=1",
                              "Reading record number 3: MN=12,EN=125D=1-3-2026,T=8:2,WC=2",
                              "Reading record number 1: MN=5,EN=777,TimeSTR="})
        EXPECT_NE(log_.find(trace), std::string::npos) << trace;
    size_t traces = 0;
    for (const auto& l : TextLines(log_)) traces += l.find("Reading record number") != std::string::npos;
    EXPECT_EQ(traces, 4u) << "only the /TEST run traces, one line per ZK record";

    sims.Stop();
    EXPECT_EQ(sims.State(a)["punches"].size(), 3u);
    EXPECT_EQ(sims.State(b)["punches"].size(), 1u);
}

TEST_F(DownloadAuto, NexalRomitAlsoWritesAndBacksUpTheSecondaryFile) {
    Config("NEXAL+ROMIT", "Records.dat");
    size_t a = sims.Add("zk", ZkState("TFT", 4, 123));
    StartSims();
    Row("Both files", "7", sims.Address(a), "0");
    CliRun run = RunCli(home.Path(), {"/AUTO"});
    EXPECT_EQ(run.status, 0) << run.err;
    auto records = Records();
    auto secondary = TextLines(ReadFile(home.File("TANEXAL.txt")));
    ASSERT_EQ(records.size(), 4u);
    ASSERT_EQ(secondary.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        char romit[16], nexal[16];
        std::snprintf(romit, sizeof romit, "007%06zu", 123 + i);  // ROMIT: T3, employee
        std::snprintf(nexal, sizeof nexal, "070%06zu", 123 + i);  // NEXAL6: T2, "0", employee
        EXPECT_EQ(records[i].substr(0, 9), romit);
        EXPECT_EQ(secondary[i].substr(0, 9), nexal);
    }
    const std::string log_ = Log();
    EXPECT_NE(log_.find("Open TANEXAL.txt = SUCCESS"), std::string::npos);
    auto backups = Backups();
    ASSERT_EQ(backups.size(), 2u);
    EXPECT_EQ(backups[0].size(), 15u);  // yymmdd-hhmm.txt
    EXPECT_EQ(backups[0][6], '-');
    EXPECT_EQ(backups[1], "TANEXAL_" + backups[0]);
    EXPECT_EQ(ReadFile(home.File("backup/" + backups[1])), ReadFile(home.File("TANEXAL.txt")));
}

TEST_F(DownloadAuto, SupremaLogsAreReadInBatchesUntilAShortOne) {
    // 21845 is one full batch (a second read returns nothing); 50000 needs three.
    for (long count : {21845L, 50000L}) {
        SCOPED_TRACE(count);
        TempFolder h2;
        TempFolder f2;
        SimFleet fleet(f2.Path());
        json log = json::array();
        long taken = 0;
        for (long i = 0; i < count; ++i) {
            const bool punch = i % 10 != 9;
            taken += punch;
            log.push_back({{"event", punch ? 0x27 : 0x02}, {"tna", static_cast<int>(i % 2)},
                           {"time", PunchTime(i)}, {"user", 1000 + i}});
        }
        size_t s = fleet.Add("suprema", {{"device_id", 7654321}, {"device_type", 1}, {"log", log}});
        ASSERT_TRUE(fleet.Start()) << fleet.error;
        WriteFile(h2.File("config.ini"), "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\n");
        TerminalSpec t;
        t.name = "Big";
        t.ip = fleet.Address(s);
        t.family = "1";
        AddTerminalRow(h2.Path(), t);
        CliRun run = RunCli(h2.Path(), {"/AUTO"});
        EXPECT_EQ(run.status, 0) << run.err;
        auto records = TextLines(ReadFile(h2.File("Records.dat")));
        ASSERT_EQ(records.size(), static_cast<size_t>(taken));
        EXPECT_EQ(records.front(), Kaldor("543", 0, PunchTime(0), 1000));
        const long last = count - 1 - (count % 10 == 0 ? 1 : 0);
        EXPECT_EQ(records.back(), Kaldor("543", static_cast<int>(last % 2), PunchTime(last), 1000 + last));
        EXPECT_TRUE(Contains(StatusLines(run), "משעון 'Big' הורדו " + std::to_string(taken) + " רשומות"));
    }
}

TEST_F(DownloadAuto, ARecordThatCannotBeFormattedEndsTheProgramAfterTwoMessages) {
    // A line break inside an enrollment number (from the terminal) or inside
    // the machine number (from the table) would split payroll lines: such a
    // record cannot be formatted. The terminal's lines already written are
    // taken back out; it keeps its punches.
    struct Case {
        const char* what;
        std::string machine;
        std::vector<std::string> users;
        std::string empNum;
        int recordNumber;
    } cases[] = {
        {"CR LF in an enrollment number", "1", {"100", "101", "1\r\n02"}, "1??02", 3},
        {"DEL in an enrollment number", "1", {"100", "1\x7f"}, "1?", 2},
        {"line feed in the machine number", "1\n", {"100", "101"}, "100", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder h2;
        TempFolder f2;
        SimFleet fleet(f2.Path());
        json punches = json::array();
        for (size_t i = 0; i < c.users.size(); ++i) punches.push_back({{"user", c.users[i]}, {"time", PunchTime(static_cast<long>(i))}});
        size_t bad = fleet.Add("zk", {{"kind", "TFT"}, {"punches", punches}});
        size_t good = fleet.Add("zk", ZkState("TFT", 2));
        ASSERT_TRUE(fleet.Start()) << fleet.error;
        WriteFile(h2.File("config.ini"), "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\n");
        WriteFile(h2.File("Records.dat"), "earlier line\r\n");
        TerminalSpec t;
        t.name = "Bad";
        t.machine = c.machine;
        t.ip = fleet.Address(bad);
        AddTerminalRow(h2.Path(), t);
        t.id = 2;
        t.name = "Never reached";
        t.machine = "2";
        t.ip = fleet.Address(good);
        AddTerminalRow(h2.Path(), t);
        CliRun run = RunCli(h2.Path(), {"/AUTO"});
        EXPECT_EQ(run.status, 1);
        const size_t first = run.err.find("שגיאת חישוב נתונים. נא ליצור קשר עם Dravona");
        const size_t second = run.err.find("Emp Num=" + c.empNum + " Record Number =" + std::to_string(c.recordNumber));
        ASSERT_NE(first, std::string::npos) << run.err;
        ASSERT_NE(second, std::string::npos) << run.err;
        EXPECT_LT(first, second);
        auto lines = StatusLines(run);
        EXPECT_FALSE(Contains(lines, kConnectedTo + "Never reached' הצליחה"));
        EXPECT_FALSE(Contains(lines, kFinished));
        EXPECT_EQ(ReadFile(h2.File("Records.dat")), "earlier line\r\n");
        EXPECT_FALSE(FileExists(h2.File("backup")));
        fleet.Stop();
        EXPECT_EQ(fleet.State(bad)["punches"].size(), c.users.size());
        EXPECT_EQ(fleet.State(good)["punches"].size(), 2u);
    }
}

TEST_F(DownloadAuto, ASupremaDeviceIdShorterThanFiveDigitsIsZeroFilled) {
    // Characters 3 to 5 of the id, zero-filled to 3 like a ZK machine number.
    struct Case {
        int32_t id;
        std::string t3;
    } cases[] = {{99, "000"}, {1234, "034"}, {12345, "345"}, {7654321, "543"}};
    json log = json::array();
    for (long i = 0; i < 2; ++i) log.push_back({{"event", 0x27}, {"tna", 0}, {"time", PunchTime(i)}, {"user", 1000 + i}});
    std::vector<size_t> at;
    for (const auto& c : cases) at.push_back(sims.Add("suprema", {{"device_id", c.id}, {"device_type", 1}, {"log", log}}));
    StartSims();
    for (size_t k = 0; k < at.size(); ++k) Row(std::string(1, static_cast<char>('A' + k)), "1", sims.Address(at[k]), "1");
    CliRun run = RunCli(home.Path(), {"/AUTO"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected;
    for (const auto& c : cases)
        for (long i = 0; i < 2; ++i) expected.push_back(Kaldor(c.t3, 0, PunchTime(i), 1000 + i));
    EXPECT_EQ(Records(), expected);
}

TEST_F(DownloadAuto, RecordsFileThatCannotBeWrittenStopsTheRunBeforeAnyClear) {
    // A folder that does not exist, and a device that is always full.
    for (const std::string& path : {std::string("/nonexistent-varnel/Records.dat"), std::string("/dev/full")}) {
        SCOPED_TRACE(path);
        TempFolder h2;
        TempFolder f2;
        SimFleet fleet(f2.Path());
        size_t a = fleet.Add("zk", ZkState("TFT", 3));
        size_t b = fleet.Add("zk", ZkState("TFT", 2, 50));
        ASSERT_TRUE(fleet.Start()) << fleet.error;
        WriteFile(h2.File("config.ini"), "[Config]\r\nFileFormat=KALDOR\r\nFileName=" + path + "\r\n");
        TerminalSpec t;
        t.name = "First";
        t.ip = fleet.Address(a);
        AddTerminalRow(h2.Path(), t);
        t.id = 2;
        t.name = "Second";
        t.ip = fleet.Address(b);
        AddTerminalRow(h2.Path(), t);
        CliRun run = RunCli(h2.Path(), {"/AUTO"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(kFileError), std::string::npos) << run.err;
        const std::string log_ = ReadFile(h2.File("log.txt"));
        EXPECT_NE(log_.find("Open " + path + " = fail"), std::string::npos) << log_;
        EXPECT_NE(log_.find(kFileError), std::string::npos) << "the box text is logged too";
        auto lines = StatusLines(run);
        EXPECT_FALSE(Contains(lines, kConnectedTo + "Second' הצליחה")) << "no further terminal";
        EXPECT_FALSE(Contains(lines, kFinished));
        EXPECT_FALSE(FileExists(h2.File("backup")));
        fleet.Stop();
        EXPECT_EQ(fleet.State(a)["punches"].size(), 3u);
        EXPECT_EQ(fleet.State(b)["punches"].size(), 2u);
    }
}

TEST_F(DownloadAuto, ConnectionDroppedMidTransferWritesNothingAndClearsNothing) {
    json big = ZkState("TFT", 10000);
    size_t a = sims.Add("zk", big, {"drop_at_chunk=2"});
    size_t b = sims.Add("zk", ZkState("LCD", 2, 900));
    StartSims();
    Row("Flaky", "1", sims.Address(a), "0");
    Row("Good", "2", sims.Address(b), "0");
    CliRun run = RunCli(home.Path(), {"/AUTO"});
    EXPECT_EQ(run.status, 1);
    auto lines = StatusLines(run);
    EXPECT_TRUE(Contains(lines, "שגיאה לא ידועה בהורדת רשומות משעון 'Flaky'")) << run.out;
    EXPECT_TRUE(Contains(lines, "משעון 'Good' הורדו 2 רשומות")) << run.out;
    EXPECT_EQ(lines.back(), kFinished);
    // Only the good terminal's lines.
    EXPECT_EQ(Records(), (std::vector<std::string>{Kaldor("002", 0, PunchTime(0), 900),
                                                   Kaldor("002", 1, PunchTime(61), 901, 1)}));
    sims.Stop();
    EXPECT_EQ(sims.State(a)["punches"].size(), 10000u);
    EXPECT_TRUE(sims.State(b)["punches"].empty());
}

TEST_F(DownloadAuto, KilledAtAnyMomentNoClearedPunchIsMissingFromTheRecordsFile) {
    // Unique employee numbers per terminal, so each line names its punch.
    const long perTerminal = 3000;
    const char* const kNames[] = {"T0", "T1", "T2"};
    const char* const kT3[] = {"001", "002", "003"};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        TempFolder h2;
        TempFolder f2;
        SimFleet fleet(f2.Path());
        std::vector<size_t> zk;
        for (int k = 0; k < 3; ++k) zk.push_back(fleet.Add("zk", ZkState(k == 1 ? "LCD" : "TFT", perTerminal, 100000 * (k + 1))));
        ASSERT_TRUE(fleet.Start()) << fleet.error;
        WriteFile(h2.File("config.ini"), "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\n");
        for (int k = 0; k < 3; ++k) {
            TerminalSpec t;
            t.id = k + 1;
            t.name = kNames[k];
            t.machine = std::to_string(k + 1);
            t.ip = fleet.Address(zk[static_cast<size_t>(k)]);
            AddTerminalRow(h2.Path(), t);
        }
        pid_t pid = StartCli(h2.Path(), {"/AUTO"});
        // Spread the kill over the run: from start-up to past the last clear.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 12));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        fleet.Stop();

        std::set<std::string> written;
        for (const auto& l : TextLines(ReadFile(h2.File("Records.dat")))) written.insert(l);
        for (int k = 0; k < 3; ++k) {
            json state = fleet.State(zk[static_cast<size_t>(k)]);
            if (!state["punches"].empty()) {
                EXPECT_EQ(state["punches"].size(), static_cast<size_t>(perTerminal)) << "all or nothing";
                continue;
            }
            // Cleared: every punch it had must be in the records file.
            json original = ZkState(k == 1 ? "LCD" : "TFT", perTerminal, 100000 * (k + 1));
            const std::string t3 = kT3[k];
            size_t missing = 0;
            for (const auto& l : KaldorLines(original, t3)) missing += written.count(l) == 0;
            EXPECT_EQ(missing, 0u) << "terminal T" << k << " was cleared";
        }
    }
}

}  // namespace
}  // namespace varnel::test

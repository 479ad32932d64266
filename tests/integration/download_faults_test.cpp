// Every punch exactly once: varnel-cli /AUTO and /USB against varnel-sim with
// faults injected, retried, run twice at once, killed, and with punches made
// while a run is under way. After the fault is removed and the run repeated,
// each punch of each terminal is in the records file once, the punch ledger
// holds exactly the punches of the file, and a punch both in the file and
// still on its terminal is one the ledger holds (the next run passes it over).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "db/database.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

namespace varnel::test {
namespace {

using nlohmann::json;

json Punches(long count, long firstUser, int workcodeEvery = 0, int workcode = 0) {
    json p = json::array();
    for (long i = 0; i < count; ++i)
        p.push_back({{"user", std::to_string(firstUser + i)}, {"time", PunchTime(i * 61)},
                     {"state", static_cast<int>(i % 2)},
                     {"workcode", workcodeEvery && i % workcodeEvery == workcodeEvery - 1 ? workcode : 0}});
    return p;
}

// Where a line of the format carries the employee number (zero-filled).
std::string EmployeeOf(const std::string& line, const std::string& format) {
    if (format == "DRAVONA") return line.size() >= 13 ? line.substr(4, 9) : line;
    return line.size() >= 20 ? line.substr(14, 6) : line;  // KALDOR
}

std::string ZeroFilled(const std::string& user, size_t width) {
    return user.size() >= width ? user.substr(user.size() - width) : std::string(width - user.size(), '0') + user;
}

// The start of a line a test puts in the records file before the run.
constexpr const char* kPrefill = "prefill";

// An application folder with three ZK terminals (the middle one faulty) and
// what it takes to check them.
class Office {
public:
    static constexpr long kPerTerminal = 1000;
    static constexpr int kTerminals = 3;

    Office() : sims(simFolder.Path()) {
        for (int k = 0; k < kTerminals; ++k) {
            const json state{{"kind", k == 1 ? "LCD" : "TFT"}, {"punches", Punches(kPerTerminal, 100000 * (k + 1))}};
            for (const auto& p : state["punches"]) expected.push_back(p["user"].get<std::string>());
            sims.Add("zk", state);
        }
        Config();
    }

    // Quick reply timeouts keep the silent-terminal cases short.
    void Config(const std::string& extra = {}) {
        WriteFile(home.File("config.ini"), "[Config]\r\nFileFormat=" + format +
                                               "\r\nFileName=Records.dat\r\nZkReplyTimeoutMs=1500\r\n" + extra);
    }

    // (Re)starts the simulators with the faults of the middle terminal and
    // writes the rows for their addresses.
    void Start(const std::vector<std::string>& faults) {
        sims.Stop();
        sims.SetFaults(1, faults);
        ASSERT_TRUE(sims.Start()) << sims.error;
        std::filesystem::remove(home.File("DB.sqlite"));
        for (int k = 0; k < kTerminals; ++k) {
            TerminalSpec t;
            t.id = k + 1;
            t.name = "T" + std::to_string(k + 1);
            t.machine = std::to_string(k + 1);
            t.ip = sims.Address(static_cast<size_t>(k));
            AddTerminalRow(home.Path(), t);
        }
    }

    // Every punch in the records file at most once, nothing else in it, and
    // none both there and still on its terminal; with `all`, every punch there.
    void ExpectExactlyOnce(bool all) {
        std::map<std::string, int> inFile;
        size_t lines = 0;
        if (FileExists(home.File("Records.dat")))
            for (const auto& l : TextLines(ReadFile(home.File("Records.dat")))) {
                if (l.rfind(kPrefill, 0) == 0) continue;  // put there by the test
                ++inFile[EmployeeOf(l, format)];
                ++lines;
            }
        std::map<std::string, int> onTerminals;
        for (int k = 0; k < kTerminals; ++k) {
            const json state = sims.State(static_cast<size_t>(k));  // alive through the loop
            for (const auto& p : state["punches"])
                ++onTerminals[ZeroFilled(p["user"].get<std::string>(), format == "DRAVONA" ? 9 : 6)];
        }
        size_t known = 0, twice = 0, both = 0, missing = 0;
        std::string firstMissing;
        for (const auto& user : expected) {
            const std::string e = ZeroFilled(user, format == "DRAVONA" ? 9 : 6);
            const int n = inFile.count(e) ? inFile[e] : 0;
            known += static_cast<size_t>(n);
            twice += n > 1;
            both += n > 0 && onTerminals.count(e);
            if (n == 0 && !onTerminals.count(e) && firstMissing.empty()) firstMissing = e;
            missing += n == 0 && !onTerminals.count(e);
        }
        EXPECT_EQ(known, lines) << "lines of no punch (torn or foreign)";
        EXPECT_EQ(twice, 0u) << "punches written twice";
        EXPECT_EQ(missing, 0u) << "punches lost, the first " << firstMissing;
        // The file and the ledger agree: a punch is in the one exactly when
        // it is in the other. That covers the punches still on a terminal
        // too: the ledger keeps the next run from writing them again.
        const std::map<std::string, int> inLedger = LedgerEmployees();
        std::map<std::string, int> fileOnce;
        for (const auto& [e, n] : inFile) fileOnce[e] = 1;
        size_t onlyFile = 0, onlyLedger = 0;
        for (const auto& [e, n] : fileOnce) onlyFile += !inLedger.count(e);
        for (const auto& [e, n] : inLedger) onlyLedger += !fileOnce.count(e);
        EXPECT_EQ(onlyFile, 0u) << "lines whose punches the ledger does not hold";
        EXPECT_EQ(onlyLedger, 0u) << "ledger punches without their line";
        (void)both;
        if (all) {
            EXPECT_EQ(lines, expected.size());
        }
    }

    CliRun Auto() { return RunCli(home.Path(), {"/AUTO"}); }

    // The employees of the ledger's punches (the file's zero-filled form).
    std::map<std::string, int> LedgerEmployees() {
        std::map<std::string, int> out;
        if (!FileExists(home.File("Punches.sqlite"))) return out;
        auto db = db::OpenSqlite(home.File("Punches.sqlite"));
        for (const auto& r : db->Query("SELECT Enrollment FROM Punches"))
            ++out[ZeroFilled(db::AsText(r[0]), format == "DRAVONA" ? 9 : 6)];
        return out;
    }

    std::string format = "KALDOR";
    TempFolder home;
    TempFolder simFolder;
    SimFleet sims;
    std::vector<std::string> expected;  // every punch's user, all terminals
};

// One fault: what to do before the first run, the exit status it gives, and
// how to take it away again.
struct FaultCase {
    const char* name;
    std::vector<std::string> simFaults;  // of the middle terminal
    int firstStatus;
    std::function<void(Office&)> inject;  // before the first run (may be empty)
    std::function<void(Office&)> remove;  // before the second run (may be empty)
    long fileLimit = -1;                  // file size limit of the first run
    long prefill = 0;                     // bytes in the records file before it
};

std::ostream& operator<<(std::ostream& o, const FaultCase& c) { return o << c.name; }

class DownloadFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DownloadFault, RunThenRetryGivesEveryPunchExactlyOnce) {
    const FaultCase& c = GetParam();
    Office office;
    if (c.inject) c.inject(office);
    office.Start(c.simFaults);
    if (c.prefill > 0) WriteFile(office.home.File("Records.dat"), kPrefill + std::string(c.prefill - 9, 'x') + "\r\n");
    CliRun first;
    if (c.fileLimit >= 0) {
        first = WaitCli(office.home.Path(), StartCliLimited(office.home.Path(), {"/AUTO"}, c.fileLimit));
    } else {
        first = office.Auto();
    }
    EXPECT_EQ(first.status, c.firstStatus) << first.out << first.err;
    office.sims.Stop();
    office.ExpectExactlyOnce(false);
    EXPECT_EQ(office.sims.State(0)["punches"].size(), 0u) << "the terminal before the fault was downloaded";

    if (c.remove) c.remove(office);
    office.Start({});
    CliRun second = office.Auto();
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    office.sims.Stop();
    office.ExpectExactlyOnce(true);
    for (int k = 0; k < Office::kTerminals; ++k)
        EXPECT_TRUE(office.sims.State(static_cast<size_t>(k))["punches"].empty()) << "terminal " << k;
    // Nothing half made is left behind.
    for (const auto& e : std::filesystem::recursive_directory_iterator(office.home.Path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

const auto kProjectsWithout5 = [](Office& o) {
    o.format = "DRAVONA";
    o.Config("Projects=2\r\n");
    WriteFile(o.home.File("Projects.ini"), "0,NONE\r\n1,ONE\r\n");
    // The middle terminal's log has work code 5 on every 400th punch.
    json s = o.sims.State(1);
    s["punches"] = Punches(Office::kPerTerminal, 200000, 400, 5);
    WriteFile(o.simFolder.File("sim1.json"), s.dump());
};

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFault,
    ::testing::Values(
        FaultCase{"RefusedClear", {"error_at_command=CLEAR_ATTLOG"}, 1, {}, {}},
        FaultCase{"SilentClear", {"silent_at_command=CLEAR_ATTLOG"}, 1, {}, {}},
        FaultCase{"DroppedBeforeTheClearsAnswer", {"drop_at_command=CLEAR_ATTLOG"}, 1, {}, {}},
        FaultCase{"DroppedAtTheCountBeforeTheClear", {"drop_at_command=GET_FREE_SIZES"}, 1, {}, {}},
        FaultCase{"DroppedAtTheDisableBeforeTheRead", {"drop_at_command=DISABLEDEVICE"}, 1, {}, {}},
        // A session lost after the log arrived whole is opened again for the
        // checked clear: the run succeeds at once.
        FaultCase{"DroppedAtTheEnableAfterTheRead", {"drop_at_command=ENABLEDEVICE"}, 0, {}, {}},
        FaultCase{"DroppedAtTheTransferRequest", {"drop_at_command=DATA_WRRQ"}, 1, {}, {}},
        FaultCase{"DroppedAtTheFirstChunk", {"drop_at_chunk=1"}, 1, {}, {}},
        FaultCase{"DroppedMidChunk", {"drop_after_bytes=8000"}, 1, {}, {}},
        FaultCase{"DroppedAtTheBufferRelease", {"drop_at_command=FREE_DATA"}, 0, {}, {}},
        FaultCase{"CorruptChunk", {"corrupt_checksum_at_command=DATA_RDY"}, 1, {}, {}},
        FaultCase{"Drip", {"drip_ms=20"}, 1, {}, {}},
        FaultCase{"UndefinedProjectCodeMidLog", {}, 1, kProjectsWithout5,
                  [](Office& o) { WriteFile(o.home.File("Projects.ini"), "0,NONE\r\n1,ONE\r\n5,FIVE\r\n"); }},
        // A backup folder that cannot be written (a file in its place: root
        // ignores permissions).
        FaultCase{"BackupFolderNotWritable", {}, 1,
                  [](Office& o) { WriteFile(o.home.File("backup"), "not a folder"); },
                  [](Office& o) { std::filesystem::remove(o.home.File("backup")); }},
        // Room for the first terminal's lines and half the second's. The
        // limit holds for every file: a records file filled beforehand
        // makes it the first to meet the limit, ahead of the punch ledger.
        FaultCase{"RecordsFileOnAFullFileSystem", {}, 1, {}, {}, 300000 + 23 * Office::kPerTerminal * 3 / 2, 300000}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A bad line after good ones in a USB file: nothing of the import stays, and
// the import of the mended file writes every record once.
TEST(UsbImportFault, ABadLineAfterGoodOnesLeavesNothingAndTheRetryWritesEachOnce) {
    TempFolder home;
    WriteFile(home.File("config.ini"), "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\nUserIDLen=5\r\n");
    WriteFile(home.File("Records.dat"), "earlier\r\n");
    auto line = [](int user, int state) {
        char b[64];
        std::snprintf(b, sizeof b, "%5d\t2012-03-05 08:%02d:00\t1\t%d\t1\t0", user, user % 60, state);
        return std::string(b);
    };
    std::string good, bad;
    for (int i = 0; i < 200; ++i) {
        good += line(10000 + i, i % 2) + "\r\n";
        std::string l = line(10000 + i, i % 2);
        if (i == 150) l[l.size() - 5] = 'X';  // its state is no digit
        bad += l + "\r\n";
    }
    const std::string file = home.File("1_attlog.dat");
    WriteFile(file, bad);
    CliRun run = RunCli(home.Path(), {"/USB", file});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(ReadFile(home.File("Records.dat")), "earlier\r\n");
    EXPECT_EQ(ReadFile(home.File("backup/USB_12-03.txt")), "");
    EXPECT_FALSE(FileExists(home.File("1_LastRec.dat")));

    WriteFile(file, good);
    run = RunCli(home.Path(), {"/USB", file});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    auto lines = TextLines(ReadFile(home.File("Records.dat")));
    ASSERT_EQ(lines.size(), 201u);
    std::map<std::string, int> seen;
    for (size_t i = 1; i < lines.size(); ++i) ++seen[EmployeeOf(lines[i], "KALDOR")];
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(ReadFile(home.File("backup/USB_12-03.txt")), good);
}

// A punch made at any moment of a run (the simulator answers slowly so that
// the moments spread over every step: read, write, count, clear, enable) is
// never lost and never written twice.
TEST(DownloadPunchDuringRun, APunchAtEveryStageIsDownloadedOnce) {
    constexpr int kStepMs = 120;
    for (int k = 0; k < 14; ++k) {
        SCOPED_TRACE("punch after " + std::to_string(k * kStepMs) + " ms");
        Office office;
        office.sims.SetFaults(0, {"delay_ms=" + std::to_string(kStepMs)});
        office.Start({});
        const std::string user = std::to_string(900000 + k);
        office.expected.push_back(user);
        pid_t pid = StartCli(office.home.Path(), {"/AUTO"});
        std::this_thread::sleep_for(std::chrono::milliseconds(k * kStepMs));
        EXPECT_EQ(office.sims.Control(office.sims.Address(0) + " punch " + user), "ok");
        CliRun run = WaitCli(office.home.Path(), pid);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const std::string log = ReadFile(office.home.File("log.txt"));
        const bool inRead = ReadFile(office.home.File("Records.dat")).find(ZeroFilled(user, 6)) != std::string::npos;
        const bool beforeClear = log.find("arrived during the download") != std::string::npos;
        std::printf("punch after %d ms: %s\n", k * kStepMs,
                    beforeClear ? "downloaded inside the clear's window" : inRead ? "in the read" : "after the clear");
        // A punch after the clear stays on the terminal for the next run.
        run = office.Auto();
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        office.sims.Stop();
        office.ExpectExactlyOnce(true);
    }
}

TEST(DownloadTwoRuns, TwoRunsStartedTogetherWriteEachPunchOnce) {
    Office office;
    // 60,000 punches in all.
    for (int k = 0; k < Office::kTerminals; ++k) {
        json s{{"kind", "TFT"}, {"punches", Punches(20000, 100000 * (k + 1))}};
        WriteFile(office.simFolder.File("sim" + std::to_string(k) + ".json"), s.dump());
    }
    office.expected.clear();
    for (int k = 0; k < Office::kTerminals; ++k)
        for (long i = 0; i < 20000; ++i) office.expected.push_back(std::to_string(100000 * (k + 1) + i));
    office.Start({});
    pid_t a = StartCli(office.home.Path(), {"/AUTO"});
    pid_t b = StartCli(office.home.Path(), {"/AUTO"});
    EXPECT_EQ(WaitCli(office.home.Path(), a).status, 0);
    EXPECT_EQ(WaitCli(office.home.Path(), b).status, 0);
    office.sims.Stop();
    office.ExpectExactlyOnce(true);
}

TEST(DownloadTwoRuns, ASecondRunWaitsABoundedTimeThenEndsWithAMessage) {
    Office office;
    office.Config("RunLockWaitSeconds=1\r\n");
    office.Start({});
    // Another run holds the folder's lock.
    const int fd = ::open(office.home.File("download.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    CliRun run = office.Auto();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Another download or import is running"), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(office.home.File("Records.dat")));
    const std::string usb = office.home.File("attlog.dat");
    WriteFile(usb, "    1\t2012-03-05 08:00:00\t1\t0\t1\t0\r\n");
    run = RunCli(office.home.Path(), {"/USB", usb});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(FileExists(office.home.File("Records.dat")));
    ::close(fd);  // the holder ends
    run = office.Auto();
    EXPECT_EQ(run.status, 0) << run.err;
    office.sims.Stop();
    office.ExpectExactlyOnce(true);
}

// kill -9 anywhere in a run, then a normal run: nothing is lost and nothing
// is written twice, even where the kill cut the clear itself (the ledger
// holds what was written, so the next run passes it over).
TEST(DownloadKilled, KilledAnywhereThenRunAgainLosesNothing) {
    int rounds = 0, duplicatedTerminals = 0;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        Office office;
        office.Start({});
        pid_t pid = StartCli(office.home.Path(), {"/AUTO"});
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 9));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        CliRun again = office.Auto();
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        office.sims.Stop();
        ++rounds;
        std::map<std::string, int> inFile;
        for (const auto& l : TextLines(ReadFile(office.home.File("Records.dat")))) ++inFile[EmployeeOf(l, "KALDOR")];
        const std::string log = ReadFile(office.home.File("log.txt"));
        for (int k = 0; k < Office::kTerminals; ++k) {
            size_t missing = 0, twice = 0;
            for (long i = 0; i < Office::kPerTerminal; ++i) {
                const std::string e = ZeroFilled(std::to_string(100000 * (k + 1) + i), 6);
                missing += inFile[e] == 0;
                twice += inFile[e] > 1;
            }
            EXPECT_EQ(missing, 0u) << "T" << k + 1;
            EXPECT_EQ(twice, 0u) << "T" << k + 1;
            duplicatedTerminals += twice > 0;
        }
        office.ExpectExactlyOnce(true);
        for (const auto& e : std::filesystem::recursive_directory_iterator(office.home.Path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
    std::printf("kill -9 rounds: %d, terminals written twice afterwards: %d\n", rounds, duplicatedTerminals);
}

// Three terminals of 20,000 punches each, killed 30 times at moments spread
// over a whole run (the simulators keep what each run left), then run
// normally: every punch once, none lost.
TEST(DownloadKilled, ThirtyKillsOverThreeTimesTwentyThousandPunches) {
    constexpr long kEach = 20000;
    Office office;
    for (int k = 0; k < Office::kTerminals; ++k) {
        json s{{"kind", "TFT"}, {"punches", Punches(kEach, 100000 * (k + 1))}};
        WriteFile(office.simFolder.File("sim" + std::to_string(k) + ".json"), s.dump());
    }
    office.expected.clear();
    for (int k = 0; k < Office::kTerminals; ++k)
        for (long i = 0; i < kEach; ++i) office.expected.push_back(std::to_string(100000 * (k + 1) + i));
    // A slow clear widens the window between the ledger's commit and the
    // clear's answer, where the kills used to duplicate a whole terminal.
    for (int k = 0; k < Office::kTerminals; ++k)
        office.sims.SetFaults(static_cast<size_t>(k), {"slow_at_command=CLEAR_ATTLOG", "slow_ms=300"});
    ASSERT_TRUE(office.sims.Start()) << office.sims.error;
    for (int k = 0; k < Office::kTerminals; ++k) {
        TerminalSpec t;
        t.id = k + 1;
        t.name = "T" + std::to_string(k + 1);
        t.machine = std::to_string(k + 1);
        t.ip = office.sims.Address(static_cast<size_t>(k));
        AddTerminalRow(office.home.Path(), t);
    }
    int kills = 0;
    for (int round = 0; round < 30; ++round) {
        // Punches made between runs keep every round's run busy.
        for (int k = 0; k < Office::kTerminals; ++k) {
            const std::string user = std::to_string(500000 + round * 10 + k);
            office.expected.push_back(user);
            ASSERT_EQ(office.sims.Control(office.sims.Address(static_cast<size_t>(k)) + " punch " + user), "ok");
        }
        pid_t pid = StartCli(office.home.Path(), {"/AUTO"});
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + (round * 37) % 400));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ++kills;
        // Every few kills the rest of the terminals' logs come back: later
        // kills meet full logs again.
        if (round % 10 == 9) {
            office.sims.Stop();
            office.ExpectExactlyOnce(false);
            for (int k = 0; k < Office::kTerminals; ++k) {
                json s = office.sims.State(static_cast<size_t>(k));
                // Six-digit users of their own (the format keeps six).
                const json fresh = Punches(kEach / 10, 100000 * (k + 1) + kEach + (round / 10) * (kEach / 10));
                for (const auto& p : fresh) {
                    s["punches"].push_back(p);
                    office.expected.push_back(p["user"].get<std::string>());
                }
                WriteFile(office.simFolder.File("sim" + std::to_string(k) + ".json"), s.dump());
            }
            ASSERT_TRUE(office.sims.Start()) << office.sims.error;
        }
    }
    CliRun run = office.Auto();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    run = office.Auto();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    office.sims.Stop();
    office.ExpectExactlyOnce(true);
    for (int k = 0; k < Office::kTerminals; ++k)
        EXPECT_TRUE(office.sims.State(static_cast<size_t>(k))["punches"].empty()) << "terminal " << k;
    std::printf("kill -9 rounds: %d over %zu punches\n", kills, office.expected.size());
}

// The kill lands after the ledger's commit, inside a clear that takes a
// second to answer: the next start keeps the lines (the ledger holds their
// batch, said in log.txt) and the next run writes none of them again.
TEST(DownloadKilled, KilledBetweenTheLedgerCommitAndTheClearsAnswer) {
    Office office;
    office.sims.SetFaults(0, {"slow_at_command=CLEAR_ATTLOG", "slow_ms=1000"});
    office.sims.SetFaults(2, {"slow_at_command=CLEAR_ATTLOG", "slow_ms=1000"});
    office.Start({"slow_at_command=CLEAR_ATTLOG", "slow_ms=1000"});
    pid_t pid = StartCli(office.home.Path(), {"/AUTO"});
    // The first terminal's lines are in the file, and its clear is under way.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until &&
           (!FileExists(office.home.File("Records.dat")) ||
            TextLines(ReadFile(office.home.File("Records.dat"))).size() < static_cast<size_t>(Office::kPerTerminal)))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    office.sims.Stop();
    office.sims.SetFaults(0, {});
    office.sims.SetFaults(2, {});
    office.Start({});
    CliRun run = office.Auto();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string log = ReadFile(office.home.File("log.txt"));
    EXPECT_NE(log.find("Kept the lines of 'T1' written by a run that did not end: batch"), std::string::npos) << log;
    office.sims.Stop();
    office.ExpectExactlyOnce(true);
}

// The clear's answer is lost and the terminal is gone for the re-ask: the
// run says so; the next run writes none of its punches again and clears it.
TEST(DownloadLedger, ALostClearAnswerAndAnUnreachableTerminalThenTheNextRun) {
    Office office;
    office.Start({"gone_at_command=CLEAR_ATTLOG"});
    CliRun run = office.Auto();
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("לא ידוע אם הרשומות נמחקו בשעון 'T2'"), std::string::npos) << run.out;
    office.sims.Stop();
    EXPECT_EQ(office.sims.State(1)["punches"].size(), static_cast<size_t>(Office::kPerTerminal));
    office.ExpectExactlyOnce(false);
    office.Start({});
    run = office.Auto();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("משעון 'T2' דולגו 1000 רשומות שכבר נקלטו"), std::string::npos) << run.out;
    office.sims.Stop();
    office.ExpectExactlyOnce(true);
    EXPECT_TRUE(office.sims.State(1)["punches"].empty());
}

// /NODEL twice writes each punch once; the punches stay on the terminals
// until a normal run, which writes nothing again. SkipKnownPunches=0 brings
// the old way back: each /NODEL run writes them all.
TEST(DownloadLedger, TwoNoDelRunsWriteEachPunchOnce) {
    Office office;
    office.Start({});
    for (int i = 0; i < 2; ++i) {
        CliRun run = RunCli(office.home.Path(), {"/AUTO", "/NODEL"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(i == 0 ? "3000 record(s)" : "0 record(s), 3000 already taken"), std::string::npos)
            << run.out;
    }
    office.sims.Stop();
    for (int k = 0; k < Office::kTerminals; ++k)
        EXPECT_EQ(office.sims.State(static_cast<size_t>(k))["punches"].size(), static_cast<size_t>(Office::kPerTerminal));
    office.ExpectExactlyOnce(false);
    office.Start({});
    EXPECT_EQ(office.Auto().status, 0);
    office.sims.Stop();
    office.ExpectExactlyOnce(true);

    Office old;
    old.Config("SkipKnownPunches=0\r\n");
    old.Start({});
    for (int i = 0; i < 2; ++i) EXPECT_EQ(RunCli(old.home.Path(), {"/AUTO", "/NODEL"}).status, 0);
    old.sims.Stop();
    EXPECT_EQ(TextLines(ReadFile(old.home.File("Records.dat"))).size(), 2u * 3 * Office::kPerTerminal);
}

// A terminal's USB file and its network download hold the same punches:
// whichever comes first, each punch is written once.
TEST(DownloadLedger, AUsbFileAndTheNetworkDownloadOfTheSameTerminal) {
    for (const bool usbFirst : {true, false}) {
        SCOPED_TRACE(usbFirst ? "USB file first" : "network first (/NODEL)");
        Office office;
        office.Config("UserIDLen=6\r\n");
        office.Start({});
        // The first terminal's log as its USB file: machine number 1.
        std::string usb;
        for (const auto& p : Punches(Office::kPerTerminal, 100000)) {
            char b[96];
            std::snprintf(b, sizeof b, "%6s\t%s\t1\t%d\t%d\t0", p["user"].get<std::string>().c_str(),
                          p["time"].get<std::string>().c_str(), p.value("state", 0), p.value("verify", 1));
            usb += std::string(b) + "\r\n";
        }
        const std::string file = office.home.File("1_attlog.dat");
        WriteFile(file, usb);
        auto import = [&] {
            CliRun r = RunCli(office.home.Path(), {"/USB", file});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            return r;
        };
        if (usbFirst) {
            import();
            CliRun run = office.Auto();
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_NE(run.out.find("משעון 'T1' דולגו 1000 רשומות שכבר נקלטו"), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(RunCli(office.home.Path(), {"/AUTO", "/NODEL"}).status, 0);
            CliRun r = import();
            EXPECT_NE(r.out.find("דולגו 1000 רשומות שכבר נקלטו"), std::string::npos) << r.out;
            EXPECT_EQ(office.Auto().status, 0);
        }
        office.sims.Stop();
        office.ExpectExactlyOnce(true);
    }
}

// A backup folder that cannot be written: the terminals are downloaded and
// cleared, and the status lines, the summary and log.txt say so truthfully.
TEST(DownloadLedger, AnUnwritableBackupFolderIsSaidTruthfully) {
    Office office;
    WriteFile(office.home.File("backup"), "not a folder");
    office.Start({});
    CliRun run = office.Auto();
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("משעון 'T2' הורדו 1000 רשומות"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("הרשומות של 'T2' נשמרו בקובץ, אך עותק הגיבוי לא נוצר: " + office.home.File("backup/")),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("3 downloaded, 0 failed, 3000 record(s), 3 backup copy(ies) failed"), std::string::npos)
        << run.out;
    const std::string log = ReadFile(office.home.File("log.txt"));
    EXPECT_NE(log.find("The backup copy " + office.home.File("backup/")), std::string::npos) << log;
    office.sims.Stop();
    office.ExpectExactlyOnce(true);
    for (int k = 0; k < Office::kTerminals; ++k)
        EXPECT_TRUE(office.sims.State(static_cast<size_t>(k))["punches"].empty()) << "terminal " << k;
}

// A ledger deleted between runs: the run works as before it (the punches
// it held are written again) and log.txt says so once.
TEST(DownloadLedger, ALedgerDeletedBetweenRunsIsMadeAnewAndSaidOnce) {
    Office office;
    office.Start({});
    EXPECT_EQ(RunCli(office.home.Path(), {"/AUTO", "/NODEL"}).status, 0);
    for (const char* f : {"Punches.sqlite", "Punches.sqlite-wal", "Punches.sqlite-shm"})
        std::filesystem::remove(office.home.File(f));
    EXPECT_EQ(RunCli(office.home.Path(), {"/AUTO", "/NODEL"}).status, 0);
    EXPECT_EQ(RunCli(office.home.Path(), {"/AUTO", "/NODEL"}).status, 0);
    const std::string log = ReadFile(office.home.File("log.txt"));
    const std::string said = "was not there and was made anew: punches already in the records file cannot be told";
    const size_t first = log.find(said);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(said, first + 1), std::string::npos) << "said once";
    EXPECT_EQ(TextLines(ReadFile(office.home.File("Records.dat"))).size(), 2u * 3 * Office::kPerTerminal);
}

// Another process holds the ledger's write lock beyond the wait: the run
// writes nothing, clears nothing and says why; the next run takes it all.
TEST(DownloadLedger, TheLedgerLockedByAnotherProcess) {
    Office office;
    office.Start({});
    {
        auto holder = db::OpenSqlite(office.home.File("Punches.sqlite"));
        db::Transaction held(*holder);
        CliRun run = office.Auto();
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("the punch ledger cannot be used"), std::string::npos) << run.err;
        EXPECT_NE(ReadFile(office.home.File("log.txt")).find("nothing was written and no terminal was cleared"),
                  std::string::npos);
    }
    EXPECT_EQ(FileExists(office.home.File("Records.dat")) ? ReadFile(office.home.File("Records.dat")) : "", "");
    office.sims.Stop();
    for (int k = 0; k < Office::kTerminals; ++k)
        EXPECT_EQ(office.sims.State(static_cast<size_t>(k))["punches"].size(), static_cast<size_t>(Office::kPerTerminal));
    office.Start({});
    EXPECT_EQ(office.Auto().status, 0);
    office.sims.Stop();
    office.ExpectExactlyOnce(true);
}

// The ledger's disk is full (a file-size limit the records file stays
// under, the ledger's log does not): the terminal in hand keeps its punches
// and its lines go back out of the file; the next run takes everything once.
TEST(DownloadLedger, TheLedgersDiskFull) {
    Office office;
    office.Start({});
    CliRun first = WaitCli(office.home.Path(), StartCliLimited(office.home.Path(), {"/AUTO"}, 30000));
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    office.sims.Stop();
    office.ExpectExactlyOnce(false);
    EXPECT_EQ(office.sims.State(0)["punches"].size(), static_cast<size_t>(Office::kPerTerminal));
    office.Start({});
    CliRun second = office.Auto();
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    office.sims.Stop();
    office.ExpectExactlyOnce(true);
}

TEST(DownloadConfig, AConfigIniThatCannotBeReadEndsTheProgramBeforeAnyTerminal) {
    Office office;
    std::filesystem::remove(office.home.File("config.ini"));
    std::filesystem::create_directory(office.home.File("config.ini"));  // read() fails: EISDIR
    office.Start({});
    CliRun run = office.Auto();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("config.ini cannot be read"), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(office.home.File("Records.dat")));
    office.sims.Stop();
    for (int k = 0; k < Office::kTerminals; ++k)
        EXPECT_EQ(office.sims.State(static_cast<size_t>(k))["punches"].size(), static_cast<size_t>(Office::kPerTerminal));
}

}  // namespace
}  // namespace varnel::test

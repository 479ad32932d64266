// Every punch exactly once: varnel-cli /AUTO and /USB against varnel-sim with
// faults injected, retried, run twice at once, killed, and with punches made
// while a run is under way. After the fault is removed and the run repeated,
// each punch of each terminal is in the records file once, and no terminal
// keeps a punch that is in the file.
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
        EXPECT_EQ(both, 0u) << "punches in the file and still on a terminal";
        EXPECT_EQ(missing, 0u) << "punches lost, the first " << firstMissing;
        if (all) {
            EXPECT_EQ(lines, expected.size());
        }
    }

    CliRun Auto() { return RunCli(home.Path(), {"/AUTO"}); }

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
};

std::ostream& operator<<(std::ostream& o, const FaultCase& c) { return o << c.name; }

class DownloadFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DownloadFault, RunThenRetryGivesEveryPunchExactlyOnce) {
    const FaultCase& c = GetParam();
    Office office;
    if (c.inject) c.inject(office);
    office.Start(c.simFaults);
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
        // Room for the first terminal's lines and half the second's.
        FaultCase{"RecordsFileOnAFullFileSystem", {}, 1, {}, {}, 23 * Office::kPerTerminal * 3 / 2}),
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

// kill -9 anywhere in a run, then a normal run: nothing is lost, and a
// punch is written twice only where the kill cut the clear itself (the next
// start then keeps the lines and says so in log.txt).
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
            if (twice > 0) {
                ++duplicatedTerminals;
                EXPECT_NE(log.find("Kept the lines of 'T" + std::to_string(k + 1) + "'"), std::string::npos)
                    << "T" << k + 1 << " written twice without a cut clear";
            }
        }
        for (const auto& e : std::filesystem::recursive_directory_iterator(office.home.Path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
    std::printf("kill -9 rounds: %d, terminals written twice afterwards: %d\n", rounds, duplicatedTerminals);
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

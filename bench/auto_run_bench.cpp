// The unattended run end to end beside the bare download it is built on.
// Ten simulated ZK terminals of 10,000 punches each on loopback:
//   BM_ClientOnlyDownload  a child process connects to each terminal with
//                          the ZK client and reads every punch (no file work)
//   BM_AutoRun             `varnel-cli /AUTO` on a fresh application folder:
//                          connect, read, format, write, sync, record in the
//                          punch ledger, back up, clear
//   BM_AutoRunBigLedger    the same run with 10 million punches of other
//                          terminals already in the ledger (built once, with
//                          one transaction of generated rows); reports the
//                          ledger's bytes per punch on disk
// Both report records/s and the child's peak resident memory; the ratio of
// their times is what the run adds to the download. The terminals are
// refilled (simulator restarted) between iterations, outside the timing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/database.h"
#include "ledger/punch_ledger.h"
#include "sdk/zk/zk_client.h"

namespace {

using varnel::bench::BinDir;
using varnel::bench::Cat;

constexpr int kTerminals = 10;
constexpr long kPunches = 10000;

// Taken once, in the benchmark process: forked children must agree.
const unsigned kPid = static_cast<unsigned>(::getpid());

std::string Host() {
    const unsigned pid = kPid;
    return Cat(Cat("127.9.", (pid >> 8) & 0xff) + ".", pid & 0xff);
}

int Port(int k) { return 30000 + static_cast<int>(kPid % 20000) + k; }

class Fleet {
public:
    Fleet() {
        char tmpl[] = "/tmp/varnel-bench-XXXXXX";
        folder_ = ::mkdtemp(tmpl);
        folder_ += "/";
        nlohmann::json punches = nlohmann::json::array();
        for (long i = 0; i < kPunches; ++i) {
            std::time_t t = 1772352000 + i * 37;
            std::tm tm{};
            gmtime_r(&t, &tm);
            char when[32];
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
            punches.push_back({{"user", Cat("", 10000 + i)}, {"time", when}, {"state", i % 2},
                               {"verify", 1}, {"workcode", 0}});
        }
        state_ = nlohmann::json{{"kind", "TFT"}, {"punches", punches}}.dump();
    }
    ~Fleet() {
        Stop();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Refills every terminal and starts the simulator.
    bool Start() {
        Stop();
        std::vector<std::string> args{BinDir() + "varnel-sim"};
        for (int k = 0; k < kTerminals; ++k) {
            const std::string path = Cat(folder_ + "zk", k) + ".json";
            std::ofstream(path) << state_;
            args.insert(args.end(), {"--zk", Address(k), "--state", path});
        }
        int out[2];
        if (::pipe(out) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        char buf[64];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        ::close(out[0]);
        return n >= 5 && std::string(buf, 5) == "ready";
    }
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string Address(int k) const { return Cat(Host() + ":", Port(k)); }
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    std::string state_;
    pid_t pid_ = -1;
};

// Seconds per run of each benchmark, for the ratio printed at the end.
struct Timing {
    double seconds = 0;
    int runs = 0;
    double Mean() const { return runs ? seconds / runs : 0; }
};
Timing g_bare, g_autoDisk, g_autoMemory, g_autoBigLedger;
double g_bytesPerPunch = 0;

double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

Fleet& TheFleet() {
    static Fleet fleet;
    return fleet;
}

// A fresh application folder whose database lists the ten terminals, on the
// disk (beside the simulator's files) or in memory (/dev/shm, where fsync
// costs nothing: the difference is what durability costs).
std::string FreshHome(int iteration, bool inMemory) {
    const std::string base = inMemory ? "/dev/shm/" : TheFleet().Folder();
    const std::string home = Cat(base + Cat("varnel-bench-home", kPid) + "-", iteration) + "/";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    std::ofstream(home + "config.ini") << "[Config]\r\nFileFormat=KORVAN\r\nFileName=Records.dat\r\n";
    sqlite3* db = nullptr;
    sqlite3_open((home + "DB.sqlite").c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE TRmachines (ID INTEGER PRIMARY KEY, mName TEXT, mID TEXT, mConnectionType TEXT,"
                 " mIP TEXT, mCom TEXT, mComBPS TEXT, mActive TEXT, isSuprema TEXT, mRecords TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO TRmachines VALUES (?, ?, '1', 'רשת', ?, '', '', '1', '0', '')", -1, &st,
                       nullptr);
    for (int k = 0; k < kTerminals; ++k) {
        const std::string name = Cat("T", k), ip = TheFleet().Address(k);
        sqlite3_bind_int(st, 1, k + 1);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, ip.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return home;
}

// Runs `args` under /usr/bin/time (a small parent, so the child's peak
// resident memory is its own, not a copy of this benchmark's) with stdout
// to /dev/null. Returns the peak in kB, -1 when it failed.
long RunMeasured(std::vector<std::string> args, const std::string& home) {
    const std::string peakFile = TheFleet().Folder() + "peak.txt";
    args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!home.empty()) ::setenv("VARNEL_HOME", home.c_str(), 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    long kb = -1;
    std::ifstream(peakFile) >> kb;
    return kb;
}

// The client-only download, run as `auto_run_bench --client-download
// ADDR...` so that it is measured as a process of its own.
int ClientDownload(int argc, char** argv) {
    long got = 0;
    for (int k = 2; k < argc; ++k) {
        varnel::zk::ZkClient zk;
        if (!zk.zkOpenNetwork(argv[k], 4370) || !zk.zkReadAllPunches(1)) return 1;
        std::string enr;
        int32_t v, s, y, mo, d, h, mi, se, w;
        while (zk.zkNextPunchText(1, enr, v, s, y, mo, d, h, mi, se, w)) ++got;
        zk.zkDisconnect();
    }
    return got == static_cast<long>(argc - 2) * kPunches ? 0 : 1;
}

void BM_ClientOnlyDownload(benchmark::State& state) {
    if (!TheFleet().Start()) {
        state.SkipWithError("varnel-sim did not start");
        return;
    }
    long peak = 0;
    std::vector<std::string> args{BinDir() + "auto_run_bench", "--client-download"};
    for (int k = 0; k < kTerminals; ++k) args.push_back(TheFleet().Address(k));
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        peak = RunMeasured(args, "");
        g_bare.seconds += Since(t0);
        ++g_bare.runs;
        if (peak < 0) {
            state.SkipWithError("client download failed");
            break;
        }
    }
    TheFleet().Stop();
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(kTerminals * kPunches), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_kB"] = static_cast<double>(peak);
}

void BM_AutoRun(benchmark::State& state) {
    long peak = 0;
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string home = FreshHome(iteration++, state.range(0) == 1);
        const bool started = TheFleet().Start();
        state.ResumeTiming();
        if (!started) {
            state.SkipWithError("varnel-sim did not start");
            break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        peak = RunMeasured({BinDir() + "varnel-cli", "/AUTO"}, home);
        Timing& t = state.range(0) == 1 ? g_autoMemory : g_autoDisk;
        t.seconds += Since(t0);
        ++t.runs;
        state.PauseTiming();
        std::filesystem::remove_all(home);
        state.ResumeTiming();
        if (peak < 0) {
            state.SkipWithError("varnel-cli /AUTO failed");
            break;
        }
    }
    TheFleet().Stop();
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(kTerminals * kPunches), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_kB"] = static_cast<double>(peak);
}

// A ledger of `rows` punches of 500 terminals that are not in the run, made
// with the program's own schema and one transaction, in key order.
bool BuildBigLedger(const std::string& path, long rows) {
    {
        varnel::PunchLedger schema(varnel::db::OpenSqlite(path));
        // The once-a-day prune has just run: the timed run is an ordinary one.
        schema.Prune(0, static_cast<int64_t>(std::time(nullptr)));
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO Punches (TerminalKey, PunchTime, Enrollment, State, Verify, WorkCode, Terminal, "
                       "Batch) VALUES (?, ?, ?, ?, 1, '0', '001', ?)",
                       -1, &st, nullptr);
    constexpr int kOld = 500;
    const long each = rows / kOld;
    const int64_t batch = varnel::NewBatchNumber();
    for (int t = 0; t < kOld; ++t) {
        const std::string key = Cat("ZK:OLD", 100000 + t);
        for (long i = 0; i < each; ++i) {
            sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 2, 1700000000 + i * 53);
            const std::string user = Cat("", 10000 + i % 5000);
            sqlite3_bind_text(st, 3, user.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 4, static_cast<int>(i % 2));
            sqlite3_bind_int64(st, 5, batch);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
    }
    sqlite3_finalize(st);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok;
}

// Takes the rows and batches of the run out again (the ten terminals' keys
// start with "ZK:VS"), so each iteration writes the same punches anew.
void ForgetTheRun(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "BEGIN; DELETE FROM Punches WHERE TerminalKey >= 'ZK:VS' AND TerminalKey < 'ZK:VT'; "
                 "DELETE FROM PunchBatches WHERE Owner LIKE 'T%'; DELETE FROM PunchTerminals; COMMIT; "
                 "PRAGMA wal_checkpoint(TRUNCATE);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void BM_AutoRunBigLedger(benchmark::State& state) {
    constexpr long kRows = 10'000'000;
    const std::string home = FreshHome(1000, false);
    const std::string ledger = home + varnel::PunchLedger::kFileName;
    if (!BuildBigLedger(ledger, kRows)) {
        state.SkipWithError("the big ledger could not be made");
        return;
    }
    g_bytesPerPunch = static_cast<double>(std::filesystem::file_size(ledger)) / static_cast<double>(kRows);
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ForgetTheRun(ledger);
        std::filesystem::remove(home + "Records.dat");
        const bool started = TheFleet().Start();
        state.ResumeTiming();
        if (!started) {
            state.SkipWithError("varnel-sim did not start");
            break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        peak = RunMeasured({BinDir() + "varnel-cli", "/AUTO"}, home);
        g_autoBigLedger.seconds += Since(t0);
        ++g_autoBigLedger.runs;
        if (peak < 0) {
            state.SkipWithError("varnel-cli /AUTO failed");
            break;
        }
    }
    TheFleet().Stop();
    std::filesystem::remove_all(home);
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(kTerminals * kPunches), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_kB"] = static_cast<double>(peak);
    state.counters["ledger_bytes_per_punch"] = g_bytesPerPunch;
}

BENCHMARK(BM_ClientOnlyDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// Argument: 0 application folder on disk, 1 in memory.
BENCHMARK(BM_AutoRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_AutoRunBigLedger)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--client-download") return ClientDownload(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The goal: /AUTO with the folder on disk within 2x the bare download.
    if (g_bare.runs && g_autoDisk.runs)
        std::printf("ratio /AUTO on disk : bare download = %.2f (%.0f ms : %.0f ms; goal 2.00 or less)\n",
                    g_autoDisk.Mean() / g_bare.Mean(), g_autoDisk.Mean() * 1000, g_bare.Mean() * 1000);
    if (g_autoDisk.runs && g_autoBigLedger.runs)
        std::printf("ratio /AUTO with 10 million punches in the ledger : empty ledger = %.2f (%.0f ms : %.0f ms; goal "
                    "1.20 or less); ledger %.1f bytes per punch on disk\n",
                    g_autoBigLedger.Mean() / g_autoDisk.Mean(), g_autoBigLedger.Mean() * 1000,
                    g_autoDisk.Mean() * 1000, g_bytesPerPunch);
    if (g_bare.runs && g_autoMemory.runs)
        std::printf("ratio /AUTO in memory : bare download = %.2f (%.0f ms : %.0f ms)\n",
                    g_autoMemory.Mean() / g_bare.Mean(), g_autoMemory.Mean() * 1000, g_bare.Mean() * 1000);
    return 0;
}

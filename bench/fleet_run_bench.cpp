// The unattended run over a fleet where some terminals are dead.
// Fifty simulated ZK terminals of 2,000 punches each on loopback: ten accept
// the connection and never answer (varnel-sim silent_at_command=CONNECT),
// five refuse it (a loopback port where nothing listens), spread through the
// list; the rest answer. Each benchmark times `varnel-cli /AUTO` end to end
// on a fresh application folder, with the ZK client's default timeouts:
//   BM_FleetRun/16        [Config] TerminalsAtOnce left at its default
//   BM_FleetRun/1         TerminalsAtOnce=1: one terminal after the other
//   BM_SlowestTerminal    a list of one silent terminal alone
// and the program prints default : slowest terminal (goal 1.5 or less) and
// one at a time : default. The terminals are refilled (simulator restarted)
// before each run, outside the timing. The one-at-a-time run pays every dead
// terminal's timeouts in turn (a minute or more); one run of each.
//
// `--quick` (or VARNEL_BENCH_QUICK=1) is a smoke check: ten terminals of 200
// punches (two silent, one refusing) and short timeouts, seconds in all;
// its figures say nothing about the goal.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/fleet_setting.h"
#include "bench_support.h"

namespace {

using varnel::bench::BinDir;
using varnel::bench::Cat;
using varnel::bench::SimChild;

struct Size {
    int terminals;
    long punches;
    // Extra config.ini lines (the quick check shortens the timeouts).
    const char* timeouts;
};
constexpr Size kFull{50, 2000, ""};
constexpr Size kQuick{10, 200, "ZkConnectTimeoutMs=300\r\nZkReplyTimeoutMs=500\r\n"};
Size g_size = kFull;

enum class Kind { kAnswers, kSilent, kRefuses };

// Every fifth terminal from the third is silent, every tenth from the fifth
// refuses: 10 and 5 of 50, through the whole list.
Kind KindOf(int k) {
    if (k % 5 == 2) return Kind::kSilent;
    if (k % 10 == 4) return Kind::kRefuses;
    return Kind::kAnswers;
}

int Count(Kind kind) {
    int n = 0;
    for (int k = 0; k < g_size.terminals; ++k) n += KindOf(k) == kind;
    return n;
}

// Taken once, in the benchmark process: forked children must agree.
const unsigned kPid = static_cast<unsigned>(::getpid());

std::string Host() { return Cat(Cat("127.10.", (kPid >> 8) & 0xff) + ".", kPid & 0xff); }

int Port(int k) { return 30000 + static_cast<int>(kPid % 20000) + k; }

class Fleet {
public:
    Fleet() {
        char tmpl[] = "/tmp/varnel-bench-XXXXXX";
        folder_ = ::mkdtemp(tmpl);
        folder_ += "/";
    }
    ~Fleet() {
        Stop();
        for (int fd : refusing_) ::close(fd);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Refills every answering and silent terminal and starts the simulator;
    // holds the refusing terminals' ports (bound, never listening, so a
    // connection attempt is reset and nobody else takes the port).
    bool Start() {
        Stop();
        if (state_.empty()) state_ = StateText();
        if (!HoldRefusingPorts()) return false;
        std::vector<std::string> args;
        for (int k = 0; k < g_size.terminals; ++k) {
            if (KindOf(k) == Kind::kRefuses) continue;
            const std::string path = Cat(folder_ + "zk", k) + ".json";
            std::ofstream(path) << state_;
            args.insert(args.end(), {"--zk", Address(k), "--state", path});
            if (KindOf(k) == Kind::kSilent) args.insert(args.end(), {"--fault", "silent_at_command=CONNECT"});
        }
        return sim_.Start(args);
    }
    void Stop() { sim_.Stop(); }
    std::string Address(int k) const { return Cat(Host() + ":", Port(k)); }
    const std::string& Folder() const { return folder_; }

private:
    std::string StateText() const {
        nlohmann::json punches = nlohmann::json::array();
        for (long i = 0; i < g_size.punches; ++i) {
            std::time_t t = 1772352000 + i * 37;
            std::tm tm{};
            gmtime_r(&t, &tm);
            char when[32];
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
            punches.push_back({{"user", Cat("", 10000 + i)}, {"time", when}, {"state", i % 2},
                               {"verify", 1}, {"workcode", 0}});
        }
        return nlohmann::json{{"kind", "TFT"}, {"punches", punches}}.dump();
    }

    bool HoldRefusingPorts() {
        if (!refusing_.empty()) return true;
        for (int k = 0; k < g_size.terminals; ++k) {
            if (KindOf(k) != Kind::kRefuses) continue;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(Port(k)));
            ::inet_pton(AF_INET, Host().c_str(), &a.sin_addr);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                if (fd >= 0) ::close(fd);
                return false;
            }
            refusing_.push_back(fd);
        }
        return true;
    }

    std::string folder_;
    std::string state_;
    std::vector<int> refusing_;
    SimChild sim_;
};

Fleet& TheFleet() {
    static Fleet fleet;
    return fleet;
}

// Seconds of each run, for the ratios printed at the end (0: not run).
double g_default = 0, g_oneAtATime = 0, g_slowest = 0;

double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A fresh application folder whose database lists terminals `rows` (indexes
// into the fleet), with `extra` config.ini lines.
std::string FreshHome(const std::string& name, const std::vector<int>& rows, const std::string& extra) {
    const std::string home = TheFleet().Folder() + name + "/";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    std::ofstream(home + "config.ini") << "[Config]\r\nFileFormat=KORVAN\r\nFileName=Records.dat\r\n"
                                       << g_size.timeouts << extra;
    sqlite3* db = nullptr;
    sqlite3_open((home + "DB.sqlite").c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE TRmachines (ID INTEGER PRIMARY KEY, mName TEXT, mID TEXT, mConnectionType TEXT,"
                 " mIP TEXT, mCom TEXT, mComBPS TEXT, mActive TEXT, isSuprema TEXT, mRecords TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO TRmachines VALUES (?, ?, '1', 'רשת', ?, '', '', '1', '0', '')", -1, &st,
                       nullptr);
    int id = 0;
    for (int k : rows) {
        const std::string name = Cat("T", k), ip = TheFleet().Address(k);
        sqlite3_bind_int(st, 1, ++id);
        sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, ip.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return home;
}

// Runs `varnel-cli /AUTO` on `home` with its output to /dev/null; returns
// its exit status (-1 when it did not exit normally). A dead terminal makes
// the status 1, so the caller checks the records file instead.
int RunAuto(const std::string& home) {
    const std::string cli = BinDir() + "varnel-cli";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VARNEL_HOME", home.c_str(), 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl(cli.c_str(), cli.c_str(), "/AUTO", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long LinesIn(const std::string& path) {
    std::ifstream in(path);
    long n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
}

// One timed /AUTO run over `rows`; false (with the reason on `state`) when
// the simulator did not start or the records file misses punches.
bool TimedRun(benchmark::State& state, const std::string& name, const std::vector<int>& rows,
              const std::string& extra, double& seconds) {
    state.PauseTiming();
    const std::string home = FreshHome(name, rows, extra);
    const bool started = TheFleet().Start();
    state.ResumeTiming();
    if (!started) {
        state.SkipWithError("varnel-sim did not start (or a refusing port was taken)");
        return false;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const int status = RunAuto(home);
    seconds = Since(t0);
    state.PauseTiming();
    long expected = 0;
    for (int k : rows) expected += KindOf(k) == Kind::kAnswers ? g_size.punches : 0;
    const long got = LinesIn(home + "Records.dat");
    const bool dead = expected != static_cast<long>(rows.size()) * g_size.punches;
    std::filesystem::remove_all(home);
    state.ResumeTiming();
    if (status != (dead ? 1 : 0) || got != expected) {
        state.SkipWithError(Cat(Cat("varnel-cli /AUTO: status ", status) + ", records ", got).c_str());
        return false;
    }
    state.counters["records"] = static_cast<double>(got);
    return true;
}

std::vector<int> WholeFleet() {
    std::vector<int> rows;
    for (int k = 0; k < g_size.terminals; ++k) rows.push_back(k);
    return rows;
}

// Argument: TerminalsAtOnce (the default leaves config.ini without the key).
void BM_FleetRun(benchmark::State& state) {
    const int atOnce = static_cast<int>(state.range(0));
    const std::string extra = atOnce == varnel::kDefaultTerminalsAtOnce ? "" : Cat("TerminalsAtOnce=", atOnce) + "\r\n";
    for (auto _ : state) {
        double& seconds = atOnce == varnel::kDefaultTerminalsAtOnce ? g_default : g_oneAtATime;
        if (!TimedRun(state, Cat("home-", atOnce), WholeFleet(), extra, seconds)) break;
    }
    TheFleet().Stop();
}

void BM_SlowestTerminal(benchmark::State& state) {
    int silent = 0;
    while (KindOf(silent) != Kind::kSilent) ++silent;
    for (auto _ : state)
        if (!TimedRun(state, "home-alone", {silent}, "", g_slowest)) break;
    TheFleet().Stop();
}

BENCHMARK(BM_FleetRun)
    ->Arg(varnel::kDefaultTerminalsAtOnce)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_SlowestTerminal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    const char* quickEnv = std::getenv("VARNEL_BENCH_QUICK");
    bool quick = quickEnv && *quickEnv && std::strcmp(quickEnv, "0") != 0;
    // Take --quick out before the benchmark library sees the arguments.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    if (quick) g_size = kQuick;
    std::printf("%d ZK terminals of %ld punches: %d silent, %d refusing, %d answering%s\n", g_size.terminals,
                g_size.punches, Count(Kind::kSilent), Count(Kind::kRefuses), Count(Kind::kAnswers),
                quick ? " (quick check, short timeouts)" : "");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("/AUTO, TerminalsAtOnce default (%d): %.1f s\n", varnel::kDefaultTerminalsAtOnce, g_default);
    std::printf("/AUTO, TerminalsAtOnce=1:          %.1f s\n", g_oneAtATime);
    std::printf("/AUTO, one silent terminal alone: %.1f s\n", g_slowest);
    if (g_default > 0 && g_slowest > 0)
        std::printf("ratio default : slowest terminal alone = %.2f (goal 1.50 or less)\n", g_default / g_slowest);
    if (g_default > 0 && g_oneAtATime > 0)
        std::printf("ratio one at a time : default = %.2f\n", g_oneAtATime / g_default);
    return 0;
}

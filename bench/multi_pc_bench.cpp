// Several PCs sharing one PostgreSQL server against one PC alone.
// One hundred simulated ZK terminals of 10,000 punches each on loopback
// (one varnel-sim, each terminal sending at a real terminal's pace: the
// simulator's `paced` preset unless --pacing says otherwise), and:
//   sqlite x1    one `varnel-cli /AUTO` on an application folder of its own
//                (DB.sqlite), the single-PC default
//   server x1    the same run with its tables on the PostgreSQL server
//   server x4    four /AUTO processes, each an application folder of its own
//                (four PCs), started together on the same 100 terminals with
//                every site: the per-terminal leases share them out
// Each run starts from refilled terminals, is timed from the first start to
// the last exit, and is checked: every punch exactly once across the PCs'
// records files. The server is a real PostgreSQL 15 started for the
// benchmark (durable: fsync on). Printed per run: seconds, punches per
// second, the server's CPU seconds; then one PC alone : four PCs (goal 2 or
// more).
//
// --quick: ten terminals of 500 punches, seconds in all; its figures say
// nothing about the goal.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "support/pg_server.h"
#include "terminals/terminal_db.h"

namespace {

using varnel::bench::BinDir;
using varnel::bench::Cat;
using varnel::bench::SimChild;

int g_terminals = 100;  // at most 254: each its own machine number
long g_punches = 10000;
std::string g_pacing = "paced";

const unsigned kPid = static_cast<unsigned>(::getpid());
std::string Host() { return Cat(Cat("127.11.", (kPid >> 8) & 0xff) + ".", kPid & 0xff); }
int Port(int k) { return 30000 + static_cast<int>(kPid % 20000) + k; }
std::string Address(int k) { return Cat(Host() + ":", Port(k)); }

std::string StateText() {
    nlohmann::json punches = nlohmann::json::array();
    for (long i = 0; i < g_punches; ++i) {
        std::time_t t = 1772352000 + i * 37;
        std::tm tm{};
        gmtime_r(&t, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        // Each terminal has a machine number of its own (its row's), so
        // every line is its own; the numbers fit UserIDLen 5.
        punches.push_back({{"user", Cat("", 10000 + i)}, {"time", when}, {"state", i % 2},
                           {"verify", 1}, {"workcode", 0}});
    }
    return nlohmann::json{{"kind", "TFT"}, {"punches", punches}}.dump();
}

// Refills every terminal and starts the simulator.
bool StartFleet(SimChild& sim, const std::string& folder, std::vector<std::string>& states) {
    sim.Stop();
    if (states.empty())
        for (int k = 0; k < g_terminals; ++k) states.push_back(StateText());
    std::vector<std::string> args;
    for (int k = 0; k < g_terminals; ++k) {
        const std::string path = Cat(folder + "zk", k) + ".json";
        std::ofstream(path) << states[static_cast<size_t>(k)];
        args.insert(args.end(), {"--zk", Address(k), "--state", path, "--pacing", g_pacing});
    }
    return sim.Start(args);
}

// A PC's application folder.
std::string Pc(const std::string& folder, const std::string& name) {
    const std::string home = folder + name + "/";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    std::ofstream(home + "config.ini") << "[Config]\r\nFileFormat=KORVAN\r\nFileName=Records.dat\r\n";
    return home;
}

void FillTable(const std::string& home, const std::string& url) {
    if (url.empty())
        ::unsetenv("VARNEL_DATABASE_URL");
    else
        ::setenv("VARNEL_DATABASE_URL", url.c_str(), 1);
    auto db = varnel::OpenTerminalDatabase(home + varnel::kTerminalDbName);
    std::vector<std::vector<varnel::db::Value>> rows;
    for (int k = 0; k < g_terminals; ++k)
        rows.push_back({int64_t{k + 1}, Cat("T", k), Cat("", k + 1), Address(k)});
    varnel::db::Transaction tx(*db);
    db->ExecMany("INSERT INTO TRmachines (ID, mName, mID, mConnectionType, mIP, mCom, mComBPS, mActive, isSuprema,"
                 " mRecords) VALUES (?, ?, ?, 'רשת', ?, '', '', '1', '0', '')",
                 rows);
    tx.Commit();
    ::unsetenv("VARNEL_DATABASE_URL");
}

pid_t StartAuto(const std::string& home, const std::string& url) {
    const std::string cli = BinDir() + "varnel-cli";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VARNEL_HOME", home.c_str(), 1);
        if (url.empty())
            ::unsetenv("VARNEL_DATABASE_URL");
        else
            ::setenv("VARNEL_DATABASE_URL", url.c_str(), 1);
        const int out = ::open((home + "cli.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(cli.c_str(), cli.c_str(), "/AUTO", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// CPU seconds the server has used so far: the postmaster and every session
// it has reaped (its children's time is added to it as they end).
double ServerCpu(pid_t postmaster) {
    std::ifstream in(Cat("/proc/", postmaster) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // Fields 14-17 of the whole line: utime stime cutime cstime.
    if (f.size() < 15) return 0;
    double ticks = 0;
    for (int i = 11; i <= 14; ++i) ticks += std::atof(f[static_cast<size_t>(i)].c_str());
    // Sessions still running count too.
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream child(e.path() / "stat");
        std::string line((std::istreambuf_iterator<char>(child)), std::istreambuf_iterator<char>());
        const size_t c = line.rfind(')');
        if (c == std::string::npos) continue;
        std::istringstream cf(line.substr(c + 2));
        std::vector<std::string> g;
        for (std::string w; cf >> w;) g.push_back(w);
        if (g.size() < 15 || std::atol(g[1].c_str()) != postmaster) continue;
        ticks += std::atof(g[11].c_str()) + std::atof(g[12].c_str());
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Result {
    double seconds = 0;
    double serverCpu = 0;
    long punches = 0;
    bool ok = false;
};

Result Run(const char* label, int pcs, const std::string& url, SimChild& sim, const std::string& folder,
           std::vector<std::string>& states, pid_t postmaster) {
    Result r;
    std::vector<std::string> homes;
    for (int p = 0; p < pcs; ++p) homes.push_back(Pc(folder, Cat(std::string(label) + "-pc", p)));
    if (url.empty()) FillTable(homes[0], url);
    if (!StartFleet(sim, folder, states)) {
        std::fprintf(stderr, "%s: varnel-sim did not start\n", label);
        return r;
    }
    const double cpu0 = postmaster > 0 ? ServerCpu(postmaster) : 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> running;
    for (const auto& home : homes) running.push_back(StartAuto(home, url));
    bool allZero = true;
    for (pid_t pid : running) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        allZero = allZero && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.serverCpu = postmaster > 0 ? ServerCpu(postmaster) - cpu0 : 0;
    std::set<std::string> distinct;
    for (const auto& home : homes) {
        std::ifstream in(home + "Records.dat");
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            ++r.punches;
            distinct.insert(line);
        }
    }
    const long expected = g_punches * g_terminals;
    r.ok = allZero && r.punches == expected && static_cast<long>(distinct.size()) == expected;
    std::printf("%-10s %2d PC(s): %8.2f s  %10.0f punches/s  server CPU %7.2f s%s\n", label, pcs, r.seconds,
                r.seconds > 0 ? static_cast<double>(r.punches) / r.seconds : 0.0, r.serverCpu,
                r.ok ? "" : "  CHECK FAILED (exit status, or a punch missing or written twice)");
    if (!r.ok)
        std::printf("           %ld lines, %zu distinct, %ld expected\n", r.punches, distinct.size(), expected);
    std::fflush(stdout);
    for (const auto& home : homes) std::filesystem::remove_all(home);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            g_terminals = 10;
            g_punches = 500;
        } else if (std::strcmp(argv[i], "--pacing") == 0 && i + 1 < argc) {
            g_pacing = argv[++i];
        } else {
            std::fprintf(stderr, "usage: multi_pc_bench [--quick] [--pacing fast|paced|realistic]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<varnel::test::PgServer> server;
    try {
        server = std::make_unique<varnel::test::PgServer>(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "multi_pc_bench: %s\n", e.what());
        return 1;
    }
    varnel::bench::TempDir dir("varnel-multipc");
    SimChild sim;
    std::vector<std::string> states;
    std::printf("%d terminals x %ld punches, pacing %s\n", g_terminals, g_punches, g_pacing.c_str());

    const Result alone = Run("sqlite", 1, "", sim, dir.Path(), states, -1);
    Result shared1, shared4;
    {
        const std::string db1 = server->NewDatabase();
        FillTable(dir.Path(), server->Url(db1));
        shared1 = Run("server", 1, server->Url(db1), sim, dir.Path(), states, server->Pid());
    }
    {
        const std::string db4 = server->NewDatabase();
        FillTable(dir.Path(), server->Url(db4));
        shared4 = Run("server", 4, server->Url(db4), sim, dir.Path(), states, server->Pid());
    }
    sim.Stop();
    if (alone.ok && shared4.ok && shared4.seconds > 0)
        std::printf("one PC alone (SQLite) : four PCs (server) = %.2f (goal 2 or more)\n",
                    alone.seconds / shared4.seconds);
    return alone.ok && shared1.ok && shared4.ok ? 0 : 1;
}

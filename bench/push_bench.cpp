// The push receiver under a fleet of terminals on loopback: `varnel-cli
// serve` on a fresh application folder, and this program playing the
// terminals over HTTP the way varnel-sim --push does (register, post the log
// in batches of 200 until each is acknowledged, poll getrequest every Delay
// seconds). Full size: 1,000 terminals polling every 10 s with 1,000 punches
// each, all pushed at the start. It prints
//   requests served per second, the 99th percentile of the getrequest answer
//   time, punches made durable per second, the slowest batch (post to OK:,
//   goal: within one poll interval), the server's peak memory and its CPU
//   (goal: below one core),
// and checks that every punch is in the records file exactly once.
//
// `--quick` (or VARNEL_BENCH_QUICK=1): 50 terminals of 100 punches polling
// every second, a few seconds in all; its figures say nothing about the goals.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "terminals/terminal_table.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using varnel::bench::Cat;

// One run's shape. The client threads share the terminals round-robin, so each thread plays about
// terminals / clients of them: 16 in the full run, 7 in the quick one.
struct Size {
    int terminals;
    int punches;
    int pollSeconds;
    int steadySeconds;  // polling only, after the last punch is in
    int clients;        // threads playing the terminals
};
constexpr Size kFull{1000, 1000, 10, 30, 64};
constexpr Size kQuick{50, 100, 1, 3, 8};

// Pads to at least two digits, so 5 gives "05" and 12 stays "12".
std::string Two(int v) {
    std::string s = std::to_string(v);
    if (s.size() < 2) s.insert(s.begin(), '0');
    return s;
}

// Punch i of terminal k: user k*1000+i, a minute apart from 2026-03-01 00:00.
std::string PunchLine(int k, int i) {
    // Each punch is one minute after the previous one, so the day is 1 + i / 1440. With at most
    // 1,000 punches, every punch falls on March 1st, up to 16:39. The seconds field is k % 60, so
    // equal minutes on different terminals still differ. For example, k = 3 and i = 61 give user
    // 3061 at "2026-03-01 01:01:03" with state 1.
    const int minutes = i;
    const std::string time = "2026-03-" + Two(1 + minutes / 1440) + " " + Two(minutes / 60 % 24) + ":" +
                             Two(minutes % 60) + ":" + Two(k % 60);
    // The user number k*1000+i is unique per terminal and punch while i stays below 1,000, which
    // both sizes keep. That makes every line distinct, which is what the distinct-line check on
    // the records file relies on.
    return std::to_string(k * 1000 + i) + "\t" + time + "\t" + std::to_string(i % 2) + "\t1\t0\t0\t0\n";
}

// Only the client thread whose index is k modulo the client count ever touches terminal k, so
// these fields need no lock of their own. A default nextPoll is the clock's epoch, so the first
// poll is due as soon as the terminal has pushed everything.
struct Terminal {
    std::string serial;
    int acked = 0;
    bool registered = false;
    Clock::time_point nextPoll;
};

// The mutex guards every other field. A poll goes into steadyPollMs only if every terminal had
// finished pushing when its answer arrived.
struct Figures {
    std::mutex m;
    std::vector<double> pollMs;        // while punches were coming in
    std::vector<double> steadyPollMs;  // once every punch was in
    double slowestBatchMs = 0;
    long requests = 0;
    long failures = 0;
};

// Returns the number after the field name on the matching line of /proc/<pid>/status. std::atol
// skips the spaces and stops at " kB", so "VmHWM:   12345 kB" gives 12345. The result is 0 if the
// field or the process is missing.
long ServerKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// Field 2 of /proc/<pid>/stat is the command name in parentheses, and it may itself contain spaces
// or ')'. Searching from the last ')' and skipping ") " therefore starts the token loop at field
// 3. Fields 14 and 15 (utime and stime) are counted in clock ticks. For example, 250 + 50 ticks at
// 100 ticks per second gives 3.0 seconds.
double ServerCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> f; ++i) {
        if (i == 14) utime = std::atol(f.c_str());
        if (i == 15) stime = std::atol(f.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    Size size = kFull;
    const char* quickEnv = std::getenv("VARNEL_BENCH_QUICK");
    // The environment variable selects the quick size only when it is exactly "1", while --quick
    // works in any position.
    if (quickEnv && std::strcmp(quickEnv, "1") == 0) size = kQuick;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") == 0) size = kQuick;

    varnel::bench::TempDir home("varnel-push-bench");
    {
        std::ofstream cfg(home.Path() + "config.ini");
        // The CRLF INI is written and closed by the end of this scope before the server is
        // spawned. FileName must match the Records.dat read back at the end, and PollSeconds is
        // the same interval the client threads wait between polls.
        cfg << "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\nUserIDLen=5\r\n[Push]\r\nPollSeconds="
            << size.pollSeconds << "\r\nWorkers=8\r\nMaxWaiting=4096\r\n";
    }
    {
        // Every terminal is stored as a push terminal with serial BENCH<k>, the same serials the
        // client threads use. The machine number k % 254 + 1 stays within 1 to 254.
        varnel::TerminalTable table(home.Path() + "DB.sqlite");
        for (int k = 0; k < size.terminals; ++k) {
            varnel::TerminalFields f;
            f.name = Cat("T", k);
            f.machine = std::to_string(k % 254 + 1);
            f.connectionType = varnel::kConnPush;
            f.serial = Cat("BENCH", k);
            table.Insert(f);
        }
    }
    // The port was free when it was picked. The server is told to listen on it and the clients
    // connect to it.
    const uint16_t port = varnel::bench::FreeLoopbackPort();
    const std::string bin = varnel::bench::BinDir() + "varnel-cli";
    std::vector<std::string> args = {bin, "serve", "--listen", Cat("127.0.0.1:", port)};
    std::vector<char*> argvv;
    for (auto& a : args) argvv.push_back(a.data());
    argvv.push_back(nullptr);
    // The server gets only this environment, not the benchmark's own: its home folder and a
    // minimal PATH.
    std::vector<std::string> env = {"VARNEL_HOME=" + home.Path(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server's standard output goes to /dev/null, while standard error is still inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t server = -1;
    if (posix_spawn(&server, bin.c_str(), &actions, nullptr, argvv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot run %s\n", bin.c_str());
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Waits for the server to answer at all, trying up to 100 times 100 ms apart (about 10
    // seconds). Any response counts, whatever its status. If it never answers, the run goes on
    // anyway and the requests show up as failures.
    for (int i = 0; i < 100; ++i) {
        httplib::Client c("127.0.0.1", port);
        if (c.Get("/iclock/ping?SN=BENCH0")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::vector<Terminal> terminals(static_cast<size_t>(size.terminals));
    for (int k = 0; k < size.terminals; ++k) terminals[static_cast<size_t>(k)].serial = Cat("BENCH", k);
    Figures fig;
    // Counts terminals whose every punch has been acknowledged. When it reaches size.terminals,
    // the pushing phase is over for both the main thread and the poll bookkeeping.
    std::atomic<int> allAcked{0};
    std::atomic<bool> stop{false};
    const auto start = Clock::now();
    // CPU is taken as a difference from this baseline, so the server's startup before this point
    // is not counted.
    const double cpuStart = ServerCpuSeconds(server);
    // Milliseconds from start until the latest terminal finished pushing, used as the duration for
    // the punches-per-second figure.
    std::atomic<long long> lastAckMs{0};

    // Each client thread plays every `clients`-th terminal, one request at a time.
    std::vector<std::thread> clients;
    for (int t = 0; t < size.clients; ++t) {
        clients.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", port);
            // With keep-alive off, each request opens a fresh connection, as a terminal polling on
            // its own would.
            c.set_keep_alive(false);
            c.set_read_timeout(60, 0);
            // Each pass makes at most one request per owned terminal, in this order: register
            // until it gets a 200, push batches until every punch is acknowledged, then poll when
            // a poll is due. A failed step is retried on the next pass.
            while (!stop) {
                bool busy = false;
                for (size_t k = static_cast<size_t>(t); k < terminals.size(); k += static_cast<size_t>(size.clients)) {
                    Terminal& term = terminals[k];
                    if (!term.registered) {
                        auto r = c.Get("/iclock/cdata?SN=" + term.serial + "&options=all&pushver=2.4.1");
                        std::lock_guard lock(fig.m);
                        ++fig.requests;
                        if (r && r->status == 200) term.registered = true;
                        else ++fig.failures;
                        busy = true;
                        continue;
                    }
                    if (term.acked < size.punches) {
                        std::string body;
                        // The batch is capped at 200 and starts at the first unacknowledged punch.
                        // For example, with 1,000 punches and 800 acknowledged, n = 200; with 100
                        // punches there is a single batch of 100. A rejected or partly
                        // acknowledged batch is resent from where the acknowledgement stopped.
                        const int n = std::min(200, size.punches - term.acked);
                        for (int i = 0; i < n; ++i) body += PunchLine(static_cast<int>(k), term.acked + i);
                        const auto t0 = Clock::now();
                        auto r = c.Post("/iclock/cdata?SN=" + term.serial + "&table=ATTLOG&Stamp=" +
                                            std::to_string(term.acked + n),
                                        body, "text/plain");
                        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                        std::lock_guard lock(fig.m);
                        ++fig.requests;
                        if (r && r->status == 200 && r->body.rfind("OK:", 0) == 0) {
                            // The count after "OK:" is what advances the terminal, not n, so the
                            // next batch begins exactly where the server stopped. Only accepted
                            // batches count toward the slowest-batch figure.
                            term.acked += std::atoi(r->body.c_str() + 3);
                            fig.slowestBatchMs = std::max(fig.slowestBatchMs, ms);
                            // Once acked reaches punches, this branch is never entered again for
                            // the terminal, so allAcked rises exactly once per terminal. Each
                            // finishing terminal overwrites lastAckMs, leaving the time of the
                            // last one.
                            if (term.acked >= size.punches) {
                                ++allAcked;
                                lastAckMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                            }
                        } else {
                            ++fig.failures;
                        }
                        busy = true;
                        continue;
                    }
                    if (Clock::now() >= term.nextPoll) {
                        const auto t0 = Clock::now();
                        auto r = c.Get("/iclock/getrequest?SN=" + term.serial);
                        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                        // The next poll is scheduled from the start of this request, so a slow
                        // answer does not push the poll interval later.
                        term.nextPoll = t0 + std::chrono::seconds(size.pollSeconds);
                        std::lock_guard lock(fig.m);
                        ++fig.requests;
                        if (r && r->status == 200)
                            (allAcked == size.terminals ? fig.steadyPollMs : fig.pollMs).push_back(ms);
                        else ++fig.failures;
                        busy = true;
                    }
                }
                // When nothing was due for any owned terminal, the thread sleeps briefly instead
                // of spinning until the next poll time.
                if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // Until every punch is in, then the steady polling.
    while (allAcked < size.terminals && Clock::now() - start < std::chrono::minutes(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(size.steadySeconds));
    stop = true;
    // Join waits for each thread's request in flight, up to the 60-second read timeout. Wall time
    // is taken after the join, so it covers registration, pushing and the steady phase.
    for (auto& t : clients) t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ServerCpuSeconds(server) - cpuStart;
    // The peak memory has to be read before the process is killed and reaped, because its /proc
    // entry disappears then.
    const long peakKb = ServerKb(server, "VmHWM:");
    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);

    // Why requests failed, as the receiver logged it (the first line of each kind).
    {
        std::ifstream log(home.Path() + "log.txt");
        std::string l;
        std::set<std::string> kinds;
        while (std::getline(log, l)) {
            if (l.find("Push terminal") == std::string::npos || l.find("): ") == std::string::npos) continue;
            // Lines are grouped by the first 40 characters after "): " (substr clamps shorter
            // text), so a failure repeated thousands of times is printed only once.
            const std::string kind = l.substr(l.find("): ") + 3, 40);
            if (kinds.insert(kind).second) std::printf("receiver said: %s\n", l.c_str());
        }
    }
    // Every punch once.
    std::ifstream records(home.Path() + "Records.dat");
    std::string line;
    long lines = 0;
    std::set<std::string> distinct;
    while (std::getline(records, line)) {
        ++lines;
        distinct.insert(line);
    }
    const long expected = static_cast<long>(size.terminals) * size.punches;
    const auto p99Of = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        // The index is size * 99 / 100, so 1,000 samples give index 990 and 50 samples give 49
        // (the largest). An empty list gives 0 rather than indexing.
        return v.empty() ? 0.0 : v[v.size() * 99 / 100];
    };
    const double p99 = p99Of(fig.pollMs), steadyP99 = p99Of(fig.steadyPollMs);
    // lastAckMs is still 0 if no terminal ever finished, and the rate on the line below guards
    // that case.
    const double pushSeconds = static_cast<double>(lastAckMs.load()) / 1000.0;
    std::printf("terminals %d, punches each %d, poll %d s\n", size.terminals, size.punches, size.pollSeconds);
    std::printf("requests served          %ld in %.1f s: %.0f/s (%ld failed)\n", fig.requests, wall,
                static_cast<double>(fig.requests) / wall, fig.failures);
    std::printf("getrequest answer p99    %.1f ms while punches came in (%zu polls), %.1f ms after (%zu polls)\n",
                p99, fig.pollMs.size(), steadyP99, fig.steadyPollMs.size());
    std::printf("punches made durable     %ld in %.1f s: %.0f/s\n", expected, pushSeconds,
                pushSeconds > 0 ? static_cast<double>(expected) / pushSeconds : 0.0);
    std::printf("slowest batch (post→OK)  %.0f ms (goal: within the %d s poll interval)\n", fig.slowestBatchMs,
                size.pollSeconds);
    std::printf("server peak memory       %ld KB\n", peakKb);
    std::printf("server CPU               %.2f cores on average (goal: below 1)\n", cpu / wall);
    std::printf("records file             %ld lines, %zu distinct, %ld expected: %s\n", lines, distinct.size(),
                expected, lines == expected && static_cast<long>(distinct.size()) == expected ? "once each" : "WRONG");
    // The exit status is 0 only when the records file holds every punch exactly once.
    return lines == expected && static_cast<long>(distinct.size()) == expected ? 0 : 1;
}

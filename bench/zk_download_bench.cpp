// Downloading 100,000 punches from varnel-sim over loopback TCP with our ZK
// client, for both record layouts. Each iteration runs in a forked child so
// its peak resident memory (ru_maxrss from wait4) is the download's own; a
// child that only connects gives the baseline. Reported:
//   records_per_s   records read and decoded per second (read + walk)
//   peak_kb         the downloading child's peak resident memory
//   growth_kb       peak_kb minus the connect-only child's peak
//   raw_log_kb      the size of the log as the terminal sends it
//   growth_per_raw  growth_kb / raw_log_kb (goal: below 2)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sdk/zk/zk_client.h"

extern char** environ;

namespace {

using varnel::bench::BinDir;
using varnel::bench::FreeLoopbackPort;

constexpr long kPunches = 100000;

// Streams the state file: the parent stays small, so forked children start
// from a small resident set.
bool WriteState(const std::string& path, bool tft) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "{\"kind\": \"%s\", \"punches\": [", tft ? "TFT" : "LCD");
    for (long i = 0; i < kPunches; ++i) {
        // Each field cycles on its own. For i = 25 the user is 100025 and the time 2015-02-26
        // 01:25:55 (year 10 + 25 % 20, seconds 175 % 60), with state 1 and workcode 25. Only
        // elements after the first get a leading comma.
        std::fprintf(f, "%s{\"user\": \"%ld\", \"time\": \"20%02ld-%02ld-%02ld %02ld:%02ld:%02ld\", \"state\": %ld, "
                        "\"verify\": 1, \"workcode\": %ld}",
                     i ? "," : "", 100000 + i, 10 + i % 20, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60,
                     i % 2, i % 1000);
    }
    std::fprintf(f, "]}\n");
    return std::fclose(f) == 0;
}

// varnel-sim with a TFT and an LCD terminal of kPunches each.
class Terminals {
public:
    Terminals() {
        // folder_ is set only after mkdtemp succeeds, so the destructor deletes nothing when no
        // folder was made. If either state file fails, pid_ stays -1 and Up() reports false.
        char tmpl[] = "/tmp/varnel-zkbench-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        folder_ = std::string(tmpl) + "/";
        if (!WriteState(folder_ + "tft.json", true) || !WriteState(folder_ + "lcd.json", false)) return;
        // Each attempt picks new ports and spawns a fresh simulator, up to five tries, until one
        // reports ready.
        for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) Start();
    }
    ~Terminals() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    bool Up() const { return pid_ > 0; }
    uint16_t Port(bool tft) const { return tft ? tftPort_ : lcdPort_; }

private:
    void Start() {
        tftPort_ = FreeLoopbackPort();
        lcdPort_ = FreeLoopbackPort();
        const std::string bin = BinDir() + "varnel-sim";
        const std::string a1 = "127.0.0.1:" + std::to_string(tftPort_);
        const std::string a2 = "127.0.0.1:" + std::to_string(lcdPort_);
        const std::string s1 = folder_ + "tft.json", s2 = folder_ + "lcd.json";
        std::vector<const char*> argv = {bin.c_str(), "--zk", a1.c_str(), "--state", s1.c_str(),
                                         "--zk",      a2.c_str(), "--state", s2.c_str(), nullptr};
        // The simulator's stdout goes into the pipe. The child drops the read end and the parent
        // drops its write end, so read returns 0 once the simulator closes its stdout or exits.
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, bin.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string out;
        char buf[256];
        // Searches the whole gathered output for "ready", since the word may arrive split across
        // reads. Each wait is capped at 30 s, and a timeout, error or end of file gives up.
        while (rc == 0 && out.find("ready") == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) break;
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        // A simulator that started but never reported ready is stopped and reaped, so a retry does
        // not leave it running. When posix_spawn failed there is no process to stop.
        if (rc == 0 && out.find("ready") != std::string::npos) {
            pid_ = pid;
        } else if (rc == 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    std::string folder_;
    pid_t pid_ = -1;
    uint16_t tftPort_ = 0, lcdPort_ = 0;
};

// Built on first use, so one simulator serves both cases; it is torn down by the static destructor
// at exit.
Terminals& Sim() {
    static Terminals t;
    return t;
}

// Sent raw through a pipe by a forked child of the same binary, so both ends share its layout.
struct ChildResult {
    double seconds = 0;
    long records = 0;
    int ok = 0;
};

// Runs one session in a child: download (or only connect) and report.
bool RunChild(uint16_t port, bool tft, bool download, ChildResult& result, long& maxRssKb) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(fds[0]);
        ChildResult r;
        {
            varnel::zk::ZkClient client;
            client.SetNetworkMode(varnel::zk::ZkClient::NetworkMode::kTcpOnly);
            if (client.zkOpenNetwork("127.0.0.1", port)) {
                // The clock starts once the connection is open, so seconds covers reading and
                // walking the records only.
                const auto t0 = std::chrono::steady_clock::now();
                if (!download) {
                    // The connect-only session still asks for the terminal's kind and checks it,
                    // so a wrong port fails the baseline.
                    r.ok = client.zkIsTftDevice(1) == tft;
                } else if (client.zkReadAllPunches(1)) {
                    int32_t verify, state, y, mo, d, h, mi, s, wc, reserved, number;
                    std::string text;
                    long sum = 0;
                    if (tft) {
                        while (client.zkNextPunchText(1, text, verify, state, y, mo, d, h, mi, s, wc)) {
                            ++r.records;
                            sum += y + text.size();
                        }
                    } else {
                        while (client.zkNextPunch(1, number, verify, state, y, mo, d, h, mi, s, wc, reserved)) {
                            ++r.records;
                            sum += y + number;
                        }
                    }
                    // Passing a sum over every record to DoNotOptimize keeps the decode loop from
                    // being removed.
                    benchmark::DoNotOptimize(sum);
                    r.ok = r.records == kPunches;
                }
                r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                client.zkDisconnect();
            }
        }
        // _exit skips static destructors, which in the child would run ~Terminals, stopping the
        // simulator and deleting the state files the parent still uses.
        const ssize_t w = ::write(fds[1], &r, sizeof r);
        ::_exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    ::close(fds[1]);
    // If the child dies before writing, the closed write end makes read return short and the call
    // reports failure.
    const ssize_t n = ::read(fds[0], &result, sizeof result);
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    maxRssKb = usage.ru_maxrss;
    return n == static_cast<ssize_t>(sizeof result) && result.ok;
}

void BM_ZkDownload100k(benchmark::State& state) {
    const bool tft = state.range(0) == 1;
    if (!Sim().Up()) {
        state.SkipWithError("varnel-sim did not start");
        return;
    }
    ChildResult base;
    long baseRss = 0;
    // The baseline runs once per case, so growth is what downloading adds over a session that only
    // connects.
    if (!RunChild(Sim().Port(tft), tft, false, base, baseRss)) {
        state.SkipWithError("connect-only session failed");
        return;
    }
    long peakRss = 0;
    double seconds = 0;
    long records = 0;
    for (auto _ : state) {
        ChildResult r;
        long rss = 0;
        if (!RunChild(Sim().Port(tft), tft, true, r, rss)) {
            state.SkipWithError("download failed");
            return;
        }
        state.SetIterationTime(r.seconds);
        seconds += r.seconds;
        records += r.records;
        // The largest child peak over the passes is kept, while time and records are summed for
        // the rate.
        peakRss = std::max(peakRss, rss);
    }
    // Estimated size of the terminal's log, at 40 bytes per TFT record or 16 per LCD record, plus
    // 4. For TFT that is 4,000,004 bytes, or 3,906.25 KB, so a growth of 6,000 KB gives
    // growth_per_raw ≈ 1.54.
    const double rawKb = (kPunches * (tft ? 40.0 : 16.0) + 4) / 1024.0;
    state.counters["records_per_s"] = records / seconds;
    state.counters["peak_kb"] = static_cast<double>(peakRss);
    state.counters["base_kb"] = static_cast<double>(baseRss);
    state.counters["growth_kb"] = static_cast<double>(peakRss - baseRss);
    state.counters["raw_log_kb"] = rawKb;
    state.counters["growth_per_raw"] = (peakRss - baseRss) / rawKb;
}

BENCHMARK(BM_ZkDownload100k)->ArgName("tft")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

// Sixteen hostile ZK terminals read at once, as a run at the default
// TerminalsAtOnce reads them (the read-ahead, one client per terminal):
// how long until every transfer has ended, and how much memory the reading
// process held at its peak. The terminals are the tests' hostile fixture,
// in a process of their own; each reading runs in a forked child so its
// peak resident memory (ru_maxrss) is its own. Cases:
//   0 refused    each announces 64 MiB and reports no capacity: refused
//                before any data (a terminal holds at most 1,000,000
//                records of 40 bytes)
//   1 stalls     each claims 1,000,000 records, sends 2 MB at once and
//                then only empty data packets: the transfer fails one reply
//                timeout (1 s here) after the data stopped
//   2 stopped    each claims 1,000,000 records and trickles 10 KB/s; the
//                operator stops after 2 s
// Reported: seconds (all 16 ended; for "stopped", counted from the stop),
// peak_kb, growth_kb (peak minus a child that only connects 16 clients).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/read_ahead.h"
#include "sdk/zk/zk_client.h"
#include "support/hostile_terminal.h"

namespace {

using varnel::test::HostileSettings;
using varnel::test::HostileTerminal;
using Clock = std::chrono::steady_clock;

constexpr int kTerminals = 16;
constexpr int kReplyMs = 1000;

HostileSettings SettingsFor(int scenario) {
    HostileSettings s;
    if (scenario == 0) return s;  // 64 MiB + 4, no capacity
    s.announce = 40u * 1000000 + 4;
    s.recordCapacity = 1000000;
    if (scenario == 1) {
        s.stepMs = 0;
        s.bytesPerStep = 1000;
        s.stallAfter = 2u << 20;
    } else {
        s.stepMs = 100;
        s.bytesPerStep = 1000;
    }
    return s;
}

// The terminals of one case in a child process; their ports come back
// through a pipe.
struct Fleet {
    pid_t pid = -1;
    std::vector<uint16_t> ports;

    bool Start(int scenario) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::close(fds[0]);
            std::vector<std::unique_ptr<HostileTerminal>> all;
            std::vector<uint16_t> p;
            for (int i = 0; i < kTerminals; ++i) {
                all.push_back(std::make_unique<HostileTerminal>());
                if (!all.back()->Start(SettingsFor(scenario))) ::_exit(1);
                p.push_back(all.back()->Port());
            }
            if (::write(fds[1], p.data(), p.size() * sizeof(uint16_t)) < 0) ::_exit(1);
            ::close(fds[1]);
            for (;;) ::pause();  // until SIGKILL
        }
        ::close(fds[1]);
        ports.resize(kTerminals);
        const ssize_t n = ::read(fds[0], ports.data(), ports.size() * sizeof(uint16_t));
        ::close(fds[0]);
        return n == static_cast<ssize_t>(ports.size() * sizeof(uint16_t));
    }
    ~Fleet() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

struct ChildResult {
    double seconds = 0;
    int ended = 0;  // transfers that ended with the expected code
};

// In a child: 16 clients through the read-ahead, 16 at once; `read` false
// only connects them (the baseline).
bool RunChild(const std::vector<uint16_t>& ports, int scenario, bool read, ChildResult& result, long& maxRssKb) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(fds[0]);
        ChildResult r;
        std::atomic<bool> stop{false};
        std::atomic<int> ended{0};
        const int32_t want = scenario == 0 ? -6 : scenario == 1 ? -2 : -12;
        Clock::time_point stoppedAt = Clock::now();
        std::thread person;
        if (read && scenario == 2) {
            person = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                stoppedAt = Clock::now();
                stop = true;
            });
        }
        const auto t0 = Clock::now();
        {
            varnel::ReadAhead reader(ports.size(), kTerminals, [&](size_t k) -> size_t {
                varnel::zk::ZkClient c;
                c.SetTimeouts(2000, kReplyMs);
                c.SetNetworkMode(varnel::zk::ZkClient::NetworkMode::kTcpOnly);
                c.SetStopCheck([&] { return stop.load(); });
                if (!c.zkOpenNetwork("127.0.0.1:" + std::to_string(ports[k]), 4370)) return 0;
                if (!read) {
                    ++ended;
                    return 0;
                }
                int32_t code = 0;
                if (!c.zkReadAllPunches(1) && c.zkLastError(code) && code == want) ++ended;
                return c.LogBytes();
            });
            for (size_t k = 0; k < ports.size(); ++k) reader.Wait(k);
        }
        const auto t1 = Clock::now();
        if (person.joinable()) person.join();
        r.seconds = std::chrono::duration<double>(t1 - (read && scenario == 2 ? stoppedAt : t0)).count();
        r.ended = ended.load();
        const ssize_t w = ::write(fds[1], &r, sizeof r);
        ::_exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    ::close(fds[1]);
    const ssize_t n = ::read(fds[0], &result, sizeof result);
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    maxRssKb = usage.ru_maxrss;
    return n == static_cast<ssize_t>(sizeof result) && result.ended == kTerminals;
}

void BM_HostileTerminals16(benchmark::State& state) {
    const int scenario = static_cast<int>(state.range(0));
    Fleet fleet;
    if (!fleet.Start(scenario)) {
        state.SkipWithError("the hostile terminals did not start");
        return;
    }
    ChildResult base;
    long baseRss = 0;
    if (!RunChild(fleet.ports, scenario, false, base, baseRss)) {
        state.SkipWithError("connect-only children failed");
        return;
    }
    long peak = 0;
    double seconds = 0;
    for (auto _ : state) {
        ChildResult r;
        long rss = 0;
        if (!RunChild(fleet.ports, scenario, true, r, rss)) {
            state.SkipWithError("a transfer did not end as the case expects");
            return;
        }
        state.SetIterationTime(r.seconds);
        seconds = std::max(seconds, r.seconds);
        peak = std::max(peak, rss);
    }
    state.counters["seconds"] = seconds;
    state.counters["peak_kb"] = static_cast<double>(peak);
    state.counters["growth_kb"] = static_cast<double>(peak - baseRss);
}

BENCHMARK(BM_HostileTerminals16)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

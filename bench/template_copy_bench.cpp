// Copying employees with their fingerprint templates: 3,000 users with two
// fingers each (6,000 templates of 1,600 bytes) from one simulated terminal
// to four others, all with the simulator's "realistic" pacing (the packets
// and TCP segments of captured terminals). Reported:
//   BM_CopyToFour       the whole copy (read once, four writes), in a forked
//                       child: peak_kb is its peak resident memory
//   BM_ReadAlone        the same terminal's users and templates read alone
//   BM_BytesAlone       the same template bytes sent to one terminal as bare
//                       uploads (CMD_PREPARE_DATA, CMD_DATA, CMD_FREE_DATA:
//                       no user record, checksum or template write)
// and the program prints copy : (read + 4 x bytes alone). The targets are
// emptied (simulator restarted) before each copy, outside the timing.
//
// `--quick` (or VARNEL_BENCH_QUICK=1): 200 users, one run each, seconds in
// all; its figures say nothing about the goal.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "people/user_transfer.h"
#include "sdk/zk/zk_client.h"
#include "terminals/terminal_list.h"

namespace {

using varnel::bench::Cat;
using varnel::bench::FreeLoopbackPort;
using varnel::bench::SimChild;
using varnel::bench::TempDir;

// main lowers this to 200 in quick mode before any benchmark runs. The source file and every
// success check read it.
int g_users = 3000;
constexpr size_t kTemplateBytes = 1600;
constexpr int kTargets = 4;

// Standard Base64 with '=' padding. The 1,600-byte templates form 533 full groups plus one
// leftover byte, giving 2,136 characters that end in "==".
std::string Base64(const std::vector<uint8_t>& b) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < b.size(); i += 3) {
        const size_t left = b.size() - i;
        uint32_t n = static_cast<uint32_t>(b[i]) << 16;
        if (left > 1) n |= static_cast<uint32_t>(b[i + 1]) << 8;
        if (left > 2) n |= b[i + 2];
        out += k[(n >> 18) & 63];
        out += k[(n >> 12) & 63];
        out += left > 1 ? k[(n >> 6) & 63] : '=';
        out += left > 2 ? k[n & 63] : '=';
    }
    return out;
}

// Deterministic for each (user, finger): the seed is user*10 + finger + 1 (11 and 16 for user 1).
// Each byte is the top eight bits of a linear congruential step. That lets BM_BytesAlone send
// exactly the bytes the source terminal holds without reading them.
std::vector<uint8_t> TemplateBytes(int user, int finger) {
    std::vector<uint8_t> b(kTemplateBytes);
    uint32_t x = static_cast<uint32_t>(user * 10 + finger + 1);
    for (auto& v : b) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

// Writes users 1 to g_users, each with templates for fingers 0 and 5 keyed by the finger number.
// Checking fclose also catches write errors that show up only when the buffer is flushed.
bool WriteSource(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "{\"kind\": \"TFT\", \"punches\": [], \"fp_version\": \"10\", \"users\": [");
    for (int n = 1; n <= g_users; ++n) {
        std::fprintf(f, "%s{\"user\": \"%d\", \"name\": \"Employee %d\", \"templates\": {", n > 1 ? "," : "", n, n);
        for (int finger : {0, 5})
            std::fprintf(f, "%s\"%d\": {\"flag\": 1, \"data\": \"%s\"}", finger ? "," : "", finger,
                         Base64(TemplateBytes(n, finger)).c_str());
        std::fprintf(f, "}}");
    }
    std::fprintf(f, "]}\n");
    return std::fclose(f) == 0;
}

bool WriteEmpty(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "{\"kind\": \"TFT\", \"punches\": [], \"fp_version\": \"10\"}\n");
    return std::fclose(f) == 0;
}

// One varnel-sim with the source and four empty targets, realistic pacing.
class Fleet {
public:
    // If the source cannot be written, the simulator is never started, so Up() is false and every
    // benchmark skips.
    Fleet() : dir_("varnel-tplbench") {
        if (!WriteSource(dir_.Path() + "source.json")) return;
        Restart();
    }
    // Empty targets again (the source is never written).
    bool Restart() {
        sim_.Stop();
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::vector<std::string> args;
            ports_.clear();
            for (int i = 0; i <= kTargets; ++i) {
                const uint16_t port = FreeLoopbackPort();
                ports_.push_back(port);
                const std::string state = i == 0 ? dir_.Path() + "source.json" : dir_.Path() + Cat("target", i) + ".json";
                if (i > 0 && !WriteEmpty(state)) return false;
                args.insert(args.end(), {"--zk", Cat("127.0.0.1:", port), "--state", state, "--pacing", "realistic"});
            }
            if (sim_.Start(args)) return true;
        }
        return false;
    }
    bool Up() const { return sim_.Up(); }
    // Builds a network link to terminal i of the fleet (0 is the source), using the port recorded
    // by the last Restart.
    varnel::TransferTerminal End(int i) const {
        varnel::TransferTerminal t;
        t.name = i == 0 ? "source" : Cat("target", i);
        t.link.name = t.name;
        t.link.connectionType = varnel::kConnNetwork;
        t.link.ip = Cat("127.0.0.1:", ports_[static_cast<size_t>(i)]);
        t.link.family = 0;
        return t;
    }

private:
    TempDir dir_;
    SimChild sim_;
    std::vector<uint16_t> ports_;
};

// Created on first use and shared by all three benchmarks. Its destruction at program exit stops
// the simulator and removes the folder.
Fleet& TheFleet() {
    static Fleet fleet;
    return fleet;
}

// Seconds taken by the last run of each benchmark. main prints the ratio only when all three are
// above zero.
double g_copy = 0, g_read = 0, g_bytes = 0;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_CopyToFour(benchmark::State& state) {
    Fleet& fleet = TheFleet();
    if (!fleet.Up()) return state.SkipWithError("varnel-sim did not start");
    long peakKb = 0;
    for (auto _ : state) {
        // Restarting the simulator to empty the targets stays outside the timed part.
        state.PauseTiming();
        if (!fleet.Restart()) return state.SkipWithError("varnel-sim did not restart");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // In a child, so that its peak memory is the copy's own.
        const pid_t pid = ::fork();
        // The copy runs in the child and ends with _exit, so the child skips exit-time
        // destructors. Otherwise, its copy of the static fleet would stop the shared simulator and
        // delete the folder.
        if (pid == 0) {
            std::vector<varnel::TransferTerminal> to;
            for (int i = 1; i <= kTargets; ++i) to.push_back(fleet.End(i));
            varnel::TerminalContent source;
            const auto reports = varnel::CopyUsers(fleet.End(0), to, {}, source);
            // The copy succeeds only if the source was read, there is one report per target, and
            // each report shows every user written.
            bool ok = source.ok && reports.size() == static_cast<size_t>(kTargets);
            for (const auto& r : reports)
                ok = ok && r.Count(varnel::UserOutcome::kWritten) == static_cast<size_t>(g_users);
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        struct rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        g_copy = Seconds(start);
        peakKb = usage.ru_maxrss;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("the copy did not write every user");
    }
    state.counters["peak_kb"] = static_cast<double>(peakKb);
    // Total templates written: two per user on each of four targets, so 24,000 in the full run.
    state.counters["templates"] = 2.0 * g_users * kTargets;
}

void BM_ReadAlone(benchmark::State& state) {
    Fleet& fleet = TheFleet();
    if (!fleet.Up()) return state.SkipWithError("varnel-sim did not start");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto c = varnel::ReadTerminalContent(fleet.End(0));
        g_read = Seconds(start);
        if (!c.ok || c.users.size() != static_cast<size_t>(g_users)) return state.SkipWithError("the read failed");
    }
}

// Sends each template to target 1 as three exchanges: its size as four bytes in host byte order,
// the bytes themselves, then an empty payload. A nonzero result from any exchange skips the
// benchmark. The connection and disconnect are inside the timing.
void BM_BytesAlone(benchmark::State& state) {
    Fleet& fleet = TheFleet();
    if (!fleet.Up()) return state.SkipWithError("varnel-sim did not start");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        varnel::zk::ZkClient zk;
        if (!varnel::OpenZkSession(zk, fleet.End(1).link)) return state.SkipWithError("no connection");
        uint16_t code = 0;
        for (int n = 1; n <= g_users; ++n) {
            for (int finger : {0, 5}) {
                const auto bytes = TemplateBytes(n, finger);
                std::vector<uint8_t> size(4);
                const uint32_t s = static_cast<uint32_t>(bytes.size());
                std::memcpy(size.data(), &s, 4);
                if (zk.Exchange(1500, size, code) || zk.Exchange(1501, bytes, code) || zk.Exchange(1502, {}, code))
                    return state.SkipWithError("an upload failed");
            }
        }
        zk.zkDisconnect();
        g_bytes = Seconds(start);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Quick mode turns on if the variable is set at all, whatever its value.
    bool quick = std::getenv("VARNEL_BENCH_QUICK") != nullptr;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // --quick is removed before Initialize so the benchmark library never sees an argument it
        // does not know.
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        else args.push_back(argv[i]);
    }
    if (quick) g_users = 200;
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    // Registration order is the run order: the read, then the bare bytes, then the copy. Each runs
    // once and is reported in seconds.
    benchmark::RegisterBenchmark("BM_ReadAlone", BM_ReadAlone)->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_BytesAlone", BM_BytesAlone)->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_CopyToFour", BM_CopyToFour)->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // For example, a copy of 120 s against a 20 s read plus 4 × 10 s of bytes prints 120 / 60 =
    // 2.00.
    if (g_copy > 0 && g_read > 0 && g_bytes > 0) {
        std::printf("users %d, templates %d per terminal; copy %.1f s, read alone %.1f s, bytes alone %.1f s per "
                    "terminal; copy : (read + %d x bytes alone) = %.2f\n",
                    g_users, 2 * g_users, g_copy, g_read, g_bytes, kTargets,
                    g_copy / (g_read + kTargets * g_bytes));
    }
    return 0;
}

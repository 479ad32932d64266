// What opening a ZK terminal costs when the terminal is dead, with the
// default timeouts (connect 3,000 ms, reply 5,000 ms), over loopback:
//   Refusing        nothing listens on the port (TCP reset, UDP port unreachable)
//   Unreachable     TCP connection requests go unanswered (a listener whose
//                   queue is full), UDP datagrams too (a socket nobody reads)
//   SilentBoth      varnel-sim silent_at_command=CONNECT on TCP and UDP
//   TcpSilentUdpOk  silent over TCP only: the terminal is reached over UDP
//   Answering       a working terminal, for scale
// Reported per case: seconds (wall time of zkOpenNetwork), opened (1/0) and
// error (zkLastError).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sdk/zk/zk_client.h"


namespace {

using varnel::bench::Cat;
using varnel::bench::FreeLoopbackPort;
using varnel::bench::SimChild;
using varnel::bench::TempDir;

// varnel-sim with three terminals: silent on both links, silent over TCP
// only, and a working one.
class Terminals {
public:
    Terminals() {
        if (dir_.Path().empty()) return;
        std::FILE* f = std::fopen((dir_.Path() + "t.json").c_str(), "w");
        if (!f) return;
        std::fputs("{\"kind\": \"TFT\", \"punches\": []}\n", f);
        std::fclose(f);
        for (int attempt = 0; attempt < 5 && !sim_.Up(); ++attempt) Start();
    }
    bool Up() const { return sim_.Up(); }
    uint16_t silentPort = 0, tcpSilentPort = 0, goodPort = 0;

private:
    void Start() {
        silentPort = FreeLoopbackPort();
        tcpSilentPort = FreeLoopbackPort();
        goodPort = FreeLoopbackPort();
        const std::string state = dir_.Path() + "t.json";
        auto at = [](uint16_t port) { return Cat("127.0.0.1:", port); };
        sim_.Start({"--zk", at(silentPort), "--state", state, "--fault", "silent_at_command=CONNECT",
                    "--zk", at(tcpSilentPort), "--state", state, "--fault", "silent_at_command=CONNECT", "--fault",
                    "fault_link=tcp", "--zk", at(goodPort), "--state", state});
    }

    TempDir dir_{"varnel-zkdead"};
    SimChild sim_;
};

Terminals& Sim() {
    static Terminals t;
    return t;
}

// A TCP listener that never accepts, its one-entry queue taken: further
// connection requests go unanswered, as to a terminal that is switched off;
// a UDP socket on the same port that nobody reads swallows datagrams.
class BlackHole {
public:
    BlackHole() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = ntohs(a.sin_port);
    }
    ~BlackHole() {
        if (filler_ >= 0) ::close(filler_);
        if (udp_ >= 0) ::close(udp_);
        if (listener_ >= 0) ::close(listener_);
    }
    uint16_t port = 0;

private:
    int listener_ = -1, filler_ = -1, udp_ = -1;
};

void Open(benchmark::State& state, uint16_t port) {
    if (port == 0) {
        state.SkipWithError("no terminal to open");
        return;
    }
    double seconds = 0;
    bool opened = false;
    int32_t error = 0;
    for (auto _ : state) {
        varnel::zk::ZkClient client;
        client.SetTimeouts(3000, 5000);
        const auto t0 = std::chrono::steady_clock::now();
        opened = client.zkOpenNetwork("127.0.0.1", port);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        client.zkLastError(error);
        state.SetIterationTime(seconds);
        client.zkDisconnect();
    }
    state.counters["seconds"] = seconds;
    state.counters["opened"] = opened ? 1 : 0;
    state.counters["error"] = error;
}

void BM_Refusing(benchmark::State& state) { Open(state, FreeLoopbackPort()); }
void BM_Unreachable(benchmark::State& state) {
    BlackHole hole;
    Open(state, hole.port);
}
void BM_SilentBoth(benchmark::State& state) { Open(state, Sim().Up() ? Sim().silentPort : 0); }
void BM_TcpSilentUdpOk(benchmark::State& state) { Open(state, Sim().Up() ? Sim().tcpSilentPort : 0); }
void BM_Answering(benchmark::State& state) { Open(state, Sim().Up() ? Sim().goodPort : 0); }

}  // namespace

BENCHMARK(BM_Refusing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unreachable)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SilentBoth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpSilentUdpOk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Answering)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

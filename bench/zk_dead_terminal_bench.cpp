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
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/zk/zk_client.h"

extern char** environ;

namespace {

std::string BinDir() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/') + 1);
}

uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// varnel-sim with three terminals: silent on both links, silent over TCP
// only, and a working one.
class Terminals {
public:
    Terminals() {
        char tmpl[] = "/tmp/varnel-zkdead-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        folder_ = std::string(tmpl) + "/";
        std::FILE* f = std::fopen((folder_ + "t.json").c_str(), "w");
        if (!f) return;
        std::fputs("{\"kind\": \"TFT\", \"punches\": []}\n", f);
        std::fclose(f);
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
    uint16_t silentPort = 0, tcpSilentPort = 0, goodPort = 0;

private:
    void Start() {
        silentPort = FreePort();
        tcpSilentPort = FreePort();
        goodPort = FreePort();
        const std::string bin = BinDir() + "varnel-sim";
        const std::string state = folder_ + "t.json";
        const std::string a1 = "127.0.0.1:" + std::to_string(silentPort);
        const std::string a2 = "127.0.0.1:" + std::to_string(tcpSilentPort);
        const std::string a3 = "127.0.0.1:" + std::to_string(goodPort);
        std::vector<const char*> argv = {bin.c_str(), "--zk", a1.c_str(), "--state", state.c_str(), "--fault",
                                         "silent_at_command=CONNECT", "--zk", a2.c_str(), "--state", state.c_str(),
                                         "--fault", "silent_at_command=CONNECT", "--fault", "fault_link=tcp", "--zk",
                                         a3.c_str(), "--state", state.c_str(), nullptr};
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
        while (rc == 0 && out.find("ready") == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) break;
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        if (rc == 0 && out.find("ready") != std::string::npos) {
            pid_ = pid;
        } else if (rc == 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    std::string folder_;
    pid_t pid_ = -1;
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

void BM_Refusing(benchmark::State& state) { Open(state, FreePort()); }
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

#include "support/sim_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace varnel::test {

SimProcess::~SimProcess() { Stop(); }

bool SimProcess::Start(const std::vector<std::string>& args, std::string& error, int describeLines) {
    Stop();
    described_.clear();
    int fds[2], control[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return false;
    }
    if (::pipe2(control, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        error = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, control[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const std::string binary = std::string(VARNEL_BIN_DIR) + "/varnel-sim";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(control[0]);
    if (rc != 0) {
        ::close(fds[0]);
        ::close(control[1]);
        error = "cannot run " + binary + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    out_ = fds[0];
    in_ = control[1];

    // Read lines until "ready" and the described lines, or the end.
    std::string text, line;
    bool ready = false;
    int more = describeLines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(ready && more == 0)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char c;
        const ssize_t n = ::read(out_, &c, 1);
        if (n <= 0) break;
        text.push_back(c);
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        if (!ready) {
            ready = line == "ready";
        } else {
            described_.push_back(line);
            --more;
        }
        line.clear();
    }
    if (ready && more == 0) return true;
    error = "varnel-sim did not come up; it said: " + text;
    Stop();
    return false;
}

int SimProcess::Stop() {
    int result = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) result = WEXITSTATUS(status);
        pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
    out_ = in_ = -1;
    return result;
}

std::string SimProcess::Control(const std::string& line) {
    if (in_ < 0 || out_ < 0) return {};
    // A simulator that died must fail the test, not kill it.
    static const bool ignorePipe = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignorePipe;
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char c;
        if (::read(out_, &c, 1) != 1) return {};
        if (c == '\n') return answer;
        answer.push_back(c);
    }
}

uint16_t FreeLoopbackPort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (t < 0) continue;
        if (::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(t, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(t);
            continue;
        }
        const int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const bool udpFree = u >= 0 && ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (u >= 0) ::close(u);
        ::close(t);
        if (udpFree) return ntohs(a.sin_port);
    }
    return 0;
}

uint16_t StartZkSim(SimProcess& sim, const std::string& statePath, const std::vector<std::string>& faults,
                    std::string& error, const std::vector<std::string>& pacing) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint16_t port = FreeLoopbackPort();
        if (port == 0) continue;
        std::vector<std::string> args = {"--zk", "127.0.0.1:" + std::to_string(port), "--state", statePath};
        for (const auto& f : faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        for (const auto& p : pacing) {
            args.push_back("--pacing");
            args.push_back(p);
        }
        if (sim.Start(args, error)) return port;
        if (error.find("bind") == std::string::npos) return 0;  // not a port clash
    }
    return 0;
}

}  // namespace varnel::test

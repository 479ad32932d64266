#include "support/suprema_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace varnel::test {

namespace {

const std::string kSim = std::string(VARNEL_BIN_DIR) + "/varnel-sim";

pid_t Spawn(const std::vector<std::string>& args, int& stdoutFd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kSim.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kSim.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    stdoutFd = fds[0];
    return pid;
}

// Everything the child writes until it closes stdout or `until` appears.
std::string ReadUntil(int fd, const std::string& until, int timeoutMs) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.find(until) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

int WaitExit(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::string OwnLoopbackHost() {
    const unsigned pid = static_cast<unsigned>(::getpid());
    // Second octet from 1 up keeps clear of 127.0.0.x, which demos use.
    return "127." + std::to_string(1 + (pid >> 16) % 250) + "." + std::to_string((pid >> 8) & 0xff) + "." +
           std::to_string(pid & 0xff);
}

int FreePort(const std::string& host) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    int port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

SupremaSimProcess::SupremaSimProcess(const std::string& statePath, const std::vector<std::string>& faults)
    : host_(OwnLoopbackHost()) {
    for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
        port_ = FreePort(host_);
        std::vector<std::string> args = {"--suprema", Address(), "--state", statePath};
        for (const auto& f : faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        int out = -1;
        pid_ = Spawn(args, out);
        if (pid_ < 0) return;
        ready_ = ReadUntil(out, "ready\n", 10000).find("ready\n") != std::string::npos;
        ::close(out);
        if (!ready_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
}

int SupremaSimProcess::Stop() {
    if (pid_ < 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = WaitExit(pid_, 10000);
    pid_ = -1;
    return status;
}

SupremaSimProcess::~SupremaSimProcess() { Stop(); }

int RunSim(const std::vector<std::string>& args, std::string& out) {
    int fd = -1;
    pid_t pid = Spawn(args, fd);
    if (pid < 0) return -1;
    out = ReadUntil(fd, "\x01never\x01", 5000);
    ::close(fd);
    return WaitExit(pid, 5000);
}

}  // namespace varnel::test

/*
 * Holds the helpers the benchmark programs share: locating the programs built beside the running
 * one, choosing a loopback port, keeping a scratch folder for one run, and running varnel-sim as a
 * child. The child's standard output is piped back, and Start returns only once the text "ready"
 * has appeared, the pipe has closed or 30 seconds passed with no output. Stop is safe to repeat,
 * because it does nothing once the pid has been cleared, and Start calls it first, so a second
 * Start replaces the running simulator.
 */
#include "bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace varnel::bench {

// readlink does not add a terminating NUL, so the returned length builds the string. If it fails,
// exe is empty, rfind gives npos, npos + 1 wraps to 0, and the result is "".
std::string BinDir() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string Cat(const std::string& text, long n) {
    char b[32];
    std::snprintf(b, sizeof b, "%ld", n);
    return text + b;
}

// The zeroed address leaves port 0, so bind lets the kernel pick a free port, which getsockname
// then reports. The socket is closed before returning, so another process may take the port before
// the caller binds it.
uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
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

// If mkdtemp fails, path_ stays empty, Path() returns "", and the destructor removes nothing.
TempDir::TempDir(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
    if (::mkdtemp(tmpl.data())) path_ = tmpl + "/";
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool SimChild::Start(const std::vector<std::string>& args) {
    Stop();
    const std::string bin = BinDir() + "varnel-sim";
    std::vector<char*> argv{const_cast<char*>(bin.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end. The parent closes its own copy
    // right after spawning, so the read loop sees end of file once the child exits.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[256];
    // Reads until "ready" appears anywhere in the output collected so far. Each wait allows 30
    // seconds of silence, and end of file or a timeout stops the loop.
    while (rc == 0 && out.find("ready") == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (rc != 0) return false;
    // The pid is kept even when "ready" never came, so that the Stop below can signal and reap the
    // child.
    pid_ = pid;
    if (out.find("ready") != std::string::npos) return true;
    Stop();
    return false;
}

void SimChild::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace varnel::bench

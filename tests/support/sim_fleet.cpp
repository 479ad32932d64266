#include "support/sim_fleet.h"

#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "support/temp_folder.h"

namespace varnel::test {

namespace {

// Children get their own argv; exec needs char* const*.
std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> v;
    for (auto& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    return v;
}

// A loopback address no other test process uses: 127.X.Y.Z from the pid.
std::string LoopbackHost() {
    const unsigned pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(190 + ((pid >> 16) & 0x3f)) + "." + std::to_string((pid >> 8) & 0xff) + "." +
           std::to_string(pid & 0xff);
}

int WaitWithTimeout(pid_t pid, int seconds, bool& timedOut) {
    timedOut = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > end) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

SimFleet::~SimFleet() { Stop(); }

size_t SimFleet::Add(const std::string& family, const nlohmann::json& state, std::vector<std::string> faults) {
    Terminal t;
    t.family = family;
    t.statePath = folder_ + "sim" + std::to_string(terminals_.size()) + ".json";
    t.faults = std::move(faults);
    std::ofstream(t.statePath) << state.dump();
    terminals_.push_back(std::move(t));
    return terminals_.size() - 1;
}

bool SimFleet::Start() {
    const std::string host = LoopbackHost();
    for (int attempt = 0; attempt < 6; ++attempt) {
        const int base = 20000 + static_cast<int>((::getpid() * 7 + attempt * 997) % 30000);
        std::vector<std::string> args{std::string(VARNEL_BIN_DIR) + "/varnel-sim"};
        for (size_t i = 0; i < terminals_.size(); ++i) {
            auto& t = terminals_[i];
            t.address = host + ":" + std::to_string(base + static_cast<int>(i));
            args.insert(args.end(), {"--" + t.family, t.address, "--state", t.statePath});
            for (const auto& f : t.faults) args.insert(args.end(), {"--fault", f});
        }
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            error = "pipe failed";
            return false;
        }
        if (::pipe2(in, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            error = "pipe failed";
            return false;
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(in[0], 0);
            auto argv = Argv(args);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        std::string seen;
        char buf[256];
        bool ready = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ready && std::chrono::steady_clock::now() < end) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;  // the simulator ended
            seen.append(buf, static_cast<size_t>(n));
            ready = seen.find("ready\n") != std::string::npos;
        }
        if (ready) {
            pid_ = pid;
            out_ = out[0];
            in_ = in[1];
            pending_ = seen.substr(seen.find("ready\n") + 6);
            return true;
        }
        ::close(out[0]);
        ::close(in[1]);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        error = "varnel-sim did not become ready: " + seen;
    }
    return false;
}

void SimFleet::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    bool timedOut = false;
    WaitWithTimeout(pid_, 30, timedOut);
    pid_ = -1;
    ::close(in_);
    ::close(out_);
    in_ = out_ = -1;
    pending_.clear();
}

std::string SimFleet::Control(const std::string& line) {
    if (pid_ <= 0) return {};
    // A simulator that died must fail the test, not kill it.
    static const bool ignorePipe = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignorePipe;
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string answer = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return answer;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
        char buf[256];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return {};
        pending_.append(buf, static_cast<size_t>(n));
    }
}

nlohmann::json SimFleet::State(size_t i) const {
    return nlohmann::json::parse(ReadFile(terminals_.at(i).statePath));
}

pid_t StartCli(const std::string& home, const std::vector<std::string>& args) {
    return StartCliLimited(home, args, -1);
}

pid_t StartCliLimited(const std::string& home, const std::vector<std::string>& args, long maxFileBytes) {
    std::vector<std::string> all{std::string(VARNEL_BIN_DIR) + "/varnel-cli"};
    all.insert(all.end(), args.begin(), args.end());
    const std::string outPath = home + "cli.out", errPath = home + "cli.err";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VARNEL_HOME", home.c_str(), 1);
        int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (maxFileBytes >= 0) {
            // SIGXFSZ keeps its default: the program itself must turn the
            // limit into a failed write it reports, not a killed process.
            ::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{static_cast<rlim_t>(maxFileBytes), static_cast<rlim_t>(maxFileBytes)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        auto argv = Argv(all);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

CliRun RunCli(const std::string& home, const std::vector<std::string>& args, int timeoutSeconds) {
    return WaitCli(home, StartCli(home, args), timeoutSeconds);
}

CliRun WaitCli(const std::string& home, pid_t pid, int timeoutSeconds) {
    CliRun run;
    bool timedOut = false;
    int status = WaitWithTimeout(pid, timeoutSeconds, timedOut);
    EXPECT_FALSE(timedOut) << "varnel-cli did not end in " << timeoutSeconds << " s";
    if (status >= 0 && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = ReadFile(home + "cli.out");
    run.err = ReadFile(home + "cli.err");
    return run;
}

std::string PunchTime(long n) {
    std::time_t t = 1772352000 + n;  // 2026-03-01 08:00:00 counted as UTC
    std::tm tm{};
    gmtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
    return b;
}

std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

std::vector<std::string> StatusLines(const std::string& out) {
    std::vector<std::string> lines;
    for (const auto& l : TextLines(out))
        if (l.size() > 10 && l[2] == ':' && l[5] == ':' && l[8] == ':') lines.push_back(l.substr(10));
    return lines;
}

}  // namespace varnel::test

#include "sim_control.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace varnel::sim {
namespace {

struct Entry {
    ControlHandler handler;
    bool placeholder = false;
};

// Function-local: handlers register from other files' static initialisers.
std::map<std::string, Entry>& Registry() {
    static std::map<std::string, Entry> registry;
    return registry;
}

// A control line longer than this is not a command of ours.
constexpr size_t kMaxLine = 4096;

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string w;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!w.empty()) words.push_back(std::move(w));
            w.clear();
        } else {
            w.push_back(c);
        }
    }
    if (!w.empty()) words.push_back(std::move(w));
    return words;
}

bool ParsePort(const std::string& text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

uint16_t DefaultPort(const std::string& family) { return family == "suprema" ? 1470 : 4370; }

// ADDR:PORT names one listener; ADDR alone the one on the family's default
// port, else the only one on that address; a serial listener goes by its path.
ControlTarget* FindTarget(const std::string& address, std::vector<ControlTarget>& targets, std::string& error) {
    for (auto& t : targets)
        if (!t.path.empty() && t.path == address) return &t;
    std::string host = address;
    uint16_t port = 0;
    const auto colon = address.rfind(':');
    if (colon != std::string::npos) {
        host = address.substr(0, colon);
        if (!ParsePort(address.substr(colon + 1), port)) {
            error = "bad port in '" + address + "'";
            return nullptr;
        }
    }
    std::vector<ControlTarget*> onHost;
    for (auto& t : targets) {
        if (t.host.empty() || t.host != host) continue;
        if (port != 0 && t.port == port) return &t;
        if (port == 0) onHost.push_back(&t);
    }
    if (port == 0) {
        for (auto* t : onHost)
            if (t->port == DefaultPort(t->family)) return t;
        if (onHost.size() == 1) return onHost.front();
        if (onHost.size() > 1) {
            error = "several listeners on " + host + "; give the port";
            return nullptr;
        }
    }
    error = "no listener at " + address;
    return nullptr;
}

}  // namespace

bool RegisterControlCommand(const std::string& word, ControlHandler handler, bool placeholder) {
    auto& registry = Registry();
    auto it = registry.find(word);
    if (it != registry.end() && !it->second.placeholder && placeholder) return true;  // the real one stays
    registry[word] = Entry{std::move(handler), placeholder};
    return true;
}

std::string DispatchControlLine(const std::string& line, std::vector<ControlTarget>& targets) {
    const std::vector<std::string> words = Words(line);
    if (words.size() < 2) return "error: expected ADDR[:PORT] COMMAND [ARGUMENTS]";
    std::string error;
    ControlTarget* target = FindTarget(words[0], targets, error);
    if (!target) return "error: " + error;
    const auto& registry = Registry();
    auto it = registry.find(words[1]);
    if (it == registry.end()) return "error: unknown command '" + words[1] + "'";
    const std::string reason =
        it->second.handler(*target, std::vector<std::string>(words.begin() + 2, words.end()));
    return reason.empty() ? "ok" : "error: " + reason;
}

struct ControlReader::Impl {
    std::vector<ControlTarget> targets;
    std::thread thread;
    int wake[2] = {-1, -1};

    void Answer(const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    void Loop() {
        std::string line;
        bool tooLong = false;
        char buf[1024];
        for (;;) {
            pollfd p[2] = {{0, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || p[1].revents) return;
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return;  // end of stdin changes nothing else
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    if (line.size() < kMaxLine) line.push_back(buf[i]);
                    else tooLong = true;
                    continue;
                }
                if (tooLong) Answer("error: line too long");
                else if (Words(line).empty()) {
                    // A blank line is no command; it gets no answer.
                } else {
                    Answer(DispatchControlLine(line, targets));
                }
                line.clear();
                tooLong = false;
            }
        }
    }
};

ControlReader::ControlReader(std::vector<ControlTarget> targets) : impl_(new Impl) {
    impl_->targets = std::move(targets);
}

ControlReader::~ControlReader() {
    Stop();
    for (int fd : impl_->wake)
        if (fd >= 0) ::close(fd);
    delete impl_;
}

void ControlReader::Start() {
    if (::pipe2(impl_->wake, O_CLOEXEC) != 0) {
        impl_->wake[0] = impl_->wake[1] = -1;
        std::fprintf(stderr, "varnel-sim: no control on stdin (pipe failed)\n");
        return;
    }
    impl_->thread = std::thread([this] { impl_->Loop(); });
}

void ControlReader::Stop() {
    if (!impl_->thread.joinable()) return;
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(impl_->wake[1], &c, 1);
    impl_->thread.join();
}

}  // namespace varnel::sim

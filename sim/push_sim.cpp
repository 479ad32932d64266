// A ZK terminal in push mode: it calls the receiver over HTTP, registers,
// posts its attendance log in batches until each is acknowledged, polls for
// commands and carries them out on its state, and answers their results.
// Faults make it lose answers, cut a body short, send a body slowly, or run
// its clock off the PC's.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim_server.h"

namespace varnel::sim {
namespace {

using json = nlohmann::json;

std::string Two(int v) {
    std::string s = std::to_string(v);
    if (s.size() < 2) s.insert(s.begin(), '0');
    return s;
}

std::string LocalText(long long t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    return std::to_string(tm.tm_year + 1900) + "-" + Two(tm.tm_mon + 1) + "-" + Two(tm.tm_mday) + " " +
           Two(tm.tm_hour) + ":" + Two(tm.tm_min) + ":" + Two(tm.tm_sec);
}

// "YYYY-MM-DD HH:MM:SS" as local time; -1 when it is not one.
long long ParseLocal(const std::string& text) {
    std::tm tm{};
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
}

struct Fault {
    int loseAnswers = 0;   // attendance posts whose answer is never read
    int cutBodies = 0;     // attendance posts cut off half-way through the body
    int slowBodyMs = 0;    // pause between 16-byte pieces of every attendance body
};

class PushSim final : public SimServer {
public:
    explicit PushSim(const SimEndpoint& e) : endpoint_(e) {}
    ~PushSim() override { Stop(); }

    bool Start(std::string& error) override {
        // http://HOST:PORT, nothing else: the terminal's "server address" and "port".
        const std::string& url = endpoint_.host;
        const std::string prefix = "http://";
        if (url.rfind(prefix, 0) != 0) {
            error = "--push takes http://HOST:PORT";
            return false;
        }
        std::string rest = url.substr(prefix.size());
        if (!rest.empty() && rest.back() == '/') rest.pop_back();
        const auto colon = rest.rfind(':');
        host_ = colon == std::string::npos ? rest : rest.substr(0, colon);
        port_ = colon == std::string::npos ? 80 : std::atoi(rest.substr(colon + 1).c_str());
        if (host_.empty() || port_ <= 0 || port_ > 65535) {
            error = "--push takes http://HOST:PORT";
            return false;
        }
        for (const auto& [name, value] : endpoint_.faults) {
            const int v = std::atoi(value.c_str());
            if (name == "lose_answers") fault_.loseAnswers = v;
            else if (name == "cut_body") fault_.cutBodies = v;
            else if (name == "slow_body_ms") fault_.slowBodyMs = v;
            else if (name == "clock_skew") skew_ = v;
            else {
                error = "unknown push fault " + name;
                return false;
            }
        }
        if (!Load(error)) return false;
        worker_ = std::thread([this] { Loop(); });
        return true;
    }

    void Stop() override {
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            stop_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) worker_.join();
        std::lock_guard lock(mutex_);
        Save();
    }

    std::string Describe() const override { return "push " + serial_; }
    const std::string& Serial() const { return serial_; }

    std::string PushControl(const std::string& word, const std::vector<std::string>& args) override {
        std::lock_guard lock(mutex_);
        if (word == "punch") {
            if (args.empty() || args.size() > 3) return "usage: SN punch USER [STATE [VERIFY]]";
            if (args[0].empty() || args[0].find_first_not_of("0123456789") != std::string::npos)
                return "USER must be digits";
            json p = {{"user", args[0]},
                      {"time", LocalText(static_cast<long long>(std::time(nullptr)) + skew_)},
                      {"state", args.size() > 1 ? std::atoi(args[1].c_str()) : 0},
                      {"verify", args.size() > 2 ? std::atoi(args[2].c_str()) : 1},
                      {"workcode", 0}};
            state_["punches"].push_back(p);
        } else if (word == "restart") {
            // Stamps lost: the whole log goes again, from the first line.
            state_["acknowledged"] = 0;
            registered_ = false;
        } else {
            return "unknown word " + word;
        }
        Save();
        woken_ = true;
        wake_.notify_all();
        return "";
    }

private:
    bool Load(std::string& error) {
        std::ifstream in(endpoint_.statePath);
        if (in) {
            try {
                state_ = json::parse(in);
            } catch (const std::exception& e) {
                error = endpoint_.statePath + ": " + e.what();
                return false;
            }
        }
        if (!state_.is_object()) state_ = json::object();
        if (!state_.contains("serial")) state_["serial"] = "SIM" + std::to_string(::getpid());
        if (!state_.contains("punches")) state_["punches"] = json::array();
        if (!state_.contains("users")) state_["users"] = json::array();
        if (!state_.contains("acknowledged")) state_["acknowledged"] = 0;
        if (!state_.contains("commands")) state_["commands"] = json::array();
        serial_ = state_["serial"].get<std::string>();
        pollMs_ = state_.value("poll_ms", 0);
        batch_ = std::max(1, state_.value("batch", 200));
        if (state_.contains("clock_skew")) skew_ = state_["clock_skew"].get<long long>();
        Save();
        return true;
    }

    // With mutex_ held.
    void Save() {
        state_["clock_skew"] = skew_;
        const std::string tmp = endpoint_.statePath + ".tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << state_.dump(2) << "\n";
        }
        std::rename(tmp.c_str(), endpoint_.statePath.c_str());
    }

    std::unique_ptr<httplib::Client> Client() {
        auto c = std::make_unique<httplib::Client>(host_, port_);
        c->set_connection_timeout(5, 0);
        c->set_read_timeout(30, 0);
        c->set_write_timeout(30, 0);
        c->set_keep_alive(false);
        c->set_follow_location(false);  // real terminals do not follow redirects
        return c;
    }

    // Sends a whole HTTP/1.0 request on a socket of its own and closes it
    // without reading the answer (`bodyBytes` of the body: less cuts it short).
    void SendAndDrop(const std::string& target, const std::string& body, size_t bodyBytes) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        ::inet_pton(AF_INET, host_ == "localhost" ? "127.0.0.1" : host_.c_str(), &a.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            std::string req = "POST " + target + " HTTP/1.0\r\nHost: " + host_ +
                              "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body.substr(0, bodyBytes);
            ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
            if (bodyBytes == body.size()) {
                // The answer is lost: wait until the receiver has written it,
                // then drop it unread.
                char b[256];
                timeval tv{10, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                (void)::recv(fd, b, sizeof b, MSG_PEEK);
            }
        }
        ::close(fd);
    }

    bool Register() {
        auto c = Client();
        auto r = c->Get("/iclock/cdata?SN=" + serial_ + "&options=all&pushver=2.4.1&language=69");
        if (!r || r->status != 200) return false;
        std::lock_guard lock(mutex_);
        json options = json::object();
        size_t start = 0;
        const std::string& b = r->body;
        while (start < b.size()) {
            size_t end = b.find('\n', start);
            if (end == std::string::npos) end = b.size();
            std::string line = b.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto eq = line.find('=');
            if (eq != std::string::npos) options[line.substr(0, eq)] = line.substr(eq + 1);
            start = end + 1;
        }
        state_["options"] = options;
        registered_ = true;
        Save();
        return true;
    }

    // Posts the next unacknowledged lines; true when some were acknowledged.
    bool PostLog() {
        std::string body, target;
        size_t from = 0, n = 0;
        Fault f;
        {
            std::lock_guard lock(mutex_);
            from = state_["acknowledged"].get<size_t>();
            const auto& punches = state_["punches"];
            if (from >= punches.size()) return false;
            for (size_t i = from; i < punches.size() && n < static_cast<size_t>(batch_); ++i, ++n) {
                const auto& p = punches[i];
                body += p.value("user", std::string()) + "\t" + p.value("time", std::string()) + "\t" +
                        std::to_string(p.value("state", 0)) + "\t" + std::to_string(p.value("verify", 1)) + "\t" +
                        std::to_string(p.value("workcode", 0)) + "\t0\t0\n";
            }
            target = "/iclock/cdata?SN=" + serial_ + "&table=ATTLOG&Stamp=" + std::to_string(from + n);
            f = fault_;
            if (fault_.loseAnswers > 0) --fault_.loseAnswers;
            else if (fault_.cutBodies > 0) --fault_.cutBodies;
        }
        if (f.loseAnswers > 0) {
            SendAndDrop(target, body, body.size());
            return false;
        }
        if (f.cutBodies > 0) {
            SendAndDrop(target, body, body.size() / 2);
            return false;
        }
        auto c = Client();
        const auto send = [&]() -> httplib::Result {
            if (f.slowBodyMs <= 0) return c->Post(target, body, "text/plain");
            return c->Post(
                target, body.size(),
                [&](size_t offset, size_t length, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(f.slowBodyMs));
                    sink.write(body.data() + offset, std::min<size_t>(length, 16));
                    return true;
                },
                "text/plain");
        };
        const httplib::Result r = send();
        if (!r || r->status != 200 || r->body.rfind("OK:", 0) != 0) return false;
        const size_t taken = static_cast<size_t>(std::atol(r->body.c_str() + 3));
        std::lock_guard lock(mutex_);
        state_["acknowledged"] = std::min(from + std::min(taken, n), state_["punches"].size());
        Save();
        return taken > 0;
    }

    // Carries out one command on the state (mutex_ held); the return code and
    // any detail lines.
    int Execute(const std::string& command, std::string& detail, std::string& word) {
        const auto sp = command.find(' ');
        word = command.substr(0, sp);
        const auto fields = [&](const std::string& text) {
            std::map<std::string, std::string> out;
            size_t s = 0;
            while (s <= text.size()) {
                size_t e = text.find('\t', s);
                if (e == std::string::npos) e = text.size();
                const std::string part = text.substr(s, e - s);
                const auto eq = part.find('=');
                if (eq != std::string::npos) out[part.substr(0, eq)] = part.substr(eq + 1);
                s = e + 1;
            }
            return out;
        };
        if (command.rfind("SET OPTIONS DateTime=", 0) == 0) {
            const long long t = ParseLocal(command.substr(21));
            if (t < 0) return -1;
            skew_ = t - static_cast<long long>(std::time(nullptr));
            state_["clock_set"] = command.substr(21);
            return 0;
        }
        auto& users = state_["users"];
        if (command.rfind("DATA UPDATE USERINFO ", 0) == 0) {
            auto f = fields(command.substr(21));
            if (f["PIN"].empty()) return -1;
            json u = {{"pin", f["PIN"]}, {"name", f["Name"]}, {"privilege", std::atoi(f["Pri"].c_str())},
                      {"password", f["Passwd"]}, {"card", f["Card"]}};
            for (auto& x : users)
                if (x["pin"] == f["PIN"]) {
                    x = u;
                    return 0;
                }
            users.push_back(u);
            return 0;
        }
        if (command.rfind("DATA DELETE USERINFO ", 0) == 0) {
            auto f = fields(command.substr(21));
            for (size_t i = 0; i < users.size(); ++i)
                if (users[i]["pin"] == f["PIN"]) {
                    users.erase(i);
                    return 0;
                }
            return 0;
        }
        if (command == "INFO") {
            detail = "~DeviceName=varnel-sim push\nFWVersion=Ver 6.60 sim\nUserCount=" +
                     std::to_string(users.size()) + "\nTransactionCount=" +
                     std::to_string(state_["punches"].size()) + "\nDateTime=" +
                     LocalText(static_cast<long long>(std::time(nullptr)) + skew_);
            return 0;
        }
        if (command == "CLEAR LOG") {
            state_["punches"] = json::array();
            state_["acknowledged"] = 0;
            return 0;
        }
        if (command == "REBOOT") {
            registered_ = false;
            return 0;
        }
        return -1;  // unknown to this terminal
    }

    void Poll() {
        auto c = Client();
        auto r = c->Get("/iclock/getrequest?SN=" + serial_);
        if (!r || r->status != 200 || r->body.rfind("C:", 0) != 0) return;
        std::string results;
        {
            std::lock_guard lock(mutex_);
            size_t start = 0;
            const std::string& b = r->body;
            while (start < b.size()) {
                size_t end = b.find('\n', start);
                if (end == std::string::npos) end = b.size();
                std::string line = b.substr(start, end - start);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                start = end + 1;
                if (line.rfind("C:", 0) != 0) continue;
                const auto colon = line.find(':', 2);
                if (colon == std::string::npos) continue;
                const std::string id = line.substr(2, colon - 2);
                const std::string command = line.substr(colon + 1);
                std::string detail, word;
                const int rc = Execute(command, detail, word);
                state_["commands"].push_back({{"id", id}, {"command", command}, {"return", rc}});
                results += "ID=" + id + "&Return=" + std::to_string(rc) + "&CMD=" + word + "\n";
                if (!detail.empty()) results += detail + "\n";
            }
            Save();
        }
        if (!results.empty()) c->Post("/iclock/devicecmd?SN=" + serial_, results, "text/plain");
    }

    void Loop() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stop_) return;
            }
            bool more = false;
            if (!registered_) {
                Register();
            } else {
                while (PostLog()) {
                    std::lock_guard lock(mutex_);
                    if (stop_) return;
                }
                Poll();
                std::lock_guard lock(mutex_);
                more = state_["acknowledged"].get<size_t>() < state_["punches"].size();
            }
            std::unique_lock lock(mutex_);
            int delayMs = pollMs_;
            if (delayMs <= 0) {
                const auto& o = state_.value("options", json::object());
                delayMs = 1000 * std::max(1, std::atoi(o.value("Delay", std::string("10")).c_str()));
            }
            if (!registered_ || more) delayMs = std::min(delayMs, 500);
            wake_.wait_for(lock, std::chrono::milliseconds(delayMs), [&] { return stop_ || woken_; });
            woken_ = false;
        }
    }

    SimEndpoint endpoint_;
    std::string host_;
    int port_ = 0;
    std::string serial_;
    int pollMs_ = 0;
    int batch_ = 200;
    long long skew_ = 0;
    Fault fault_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool woken_ = false;
    std::atomic<bool> registered_{false};
    json state_;
    std::thread worker_;
};

}  // namespace

std::unique_ptr<SimServer> MakePushSim(const SimEndpoint& endpoint) { return std::make_unique<PushSim>(endpoint); }

}  // namespace varnel::sim

#include "push/push_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "push/push_receiver.h"

namespace varnel::push {

namespace {

using Clock = std::chrono::steady_clock;

// Set on the accepting thread while it turns a connection away.
thread_local bool t_turnAway = false;

// A socket read and written under one deadline for the whole request and a
// bound on each silence. Reads are buffered: the library reads header lines
// a byte at a time.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int fd, Clock::time_point deadline, int idleMs) : fd_(fd), deadline_(deadline), idleMs_(idleMs) {}

    bool is_readable() const override { return off_ < len_ || Wait(POLLIN); }
    bool is_writable() const override { return Wait(POLLOUT); }

    ssize_t read(char* ptr, size_t size) override {
        if (off_ == len_) {
            if (!Wait(POLLIN)) return -1;
            ssize_t n;
            do n = ::recv(fd_, buf_, sizeof buf_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            off_ = 0;
            len_ = static_cast<size_t>(n);
        }
        const size_t k = std::min(size, len_ - off_);
        std::copy(buf_ + off_, buf_ + off_ + k, ptr);
        off_ += k;
        return static_cast<ssize_t>(k);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!Wait(POLLOUT)) return -1;
        ssize_t n;
        do n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Name(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Name(::getsockname, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    // Waits for `events` up to the silence bound or the deadline, whichever is first.
    bool Wait(short events) const {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, events, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, idleMs_)));
            if (rc > 0) return true;
            if (rc == 0) return false;
            if (errno != EINTR) return false;
        }
    }

    template <typename F>
    void Name(F f, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        ip.clear();
        port = 0;
        if (f(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* in = reinterpret_cast<const sockaddr_in6*>(&a);
            ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
            port = ntohs(in->sin6_port);
        }
        ip = text;
    }

    int fd_;
    Clock::time_point deadline_;
    int idleMs_;
    char buf_[4096];
    size_t off_ = 0, len_ = 0;
};

// A fixed set of workers and a bounded line of connections waiting for one.
// When the line is full the connection is turned away on the accepting
// thread at once, so a flood never grows memory or threads.
class BoundedPool final : public httplib::TaskQueue {
public:
    BoundedPool(int workers, int maxWaiting, std::atomic<uint64_t>& refused)
        : maxWaiting_(static_cast<size_t>(maxWaiting)), refused_(refused) {
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~BoundedPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            if (waiting_.size() < maxWaiting_ && !stop_) {
                waiting_.push_back(std::move(fn));
                ready_.notify_one();
                return;
            }
        }
        ++refused_;
        t_turnAway = true;
        fn();  // closes the connection after a 503
        t_turnAway = false;
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            if (stop_ && threads_.empty()) return;
            stop_ = true;
        }
        ready_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
                // Connections already accepted are served before the end.
                if (waiting_.empty()) return;
                fn = std::move(waiting_.front());
                waiting_.pop_front();
            }
            fn();
        }
    }

    const size_t maxWaiting_;
    std::atomic<uint64_t>& refused_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> waiting_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

class PushServer::Http final : public httplib::Server {
public:
    Http(const ServerSettings& s) : settings_(s) {}
    std::atomic<uint64_t> refused{0};

private:
    // One request per connection, as terminals (HTTP/1.0) make them, under
    // the whole-request deadline.
    bool process_and_close_socket(socket_t sock) override {
        if (t_turnAway) {
            static constexpr char kBusy[] =
                "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            DeadlineStream s(sock, Clock::now() + std::chrono::milliseconds(200), 200);
            s.write(kBusy, sizeof kBusy - 1);
        } else {
            DeadlineStream s(sock, Clock::now() + std::chrono::seconds(settings_.requestSeconds),
                             settings_.idleSeconds * 1000);
            bool closed = false;
            process_request(s, true, closed, nullptr);
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    const ServerSettings& settings_;
};

bool ParseListen(const std::string& text, ServerSettings& s) {
    std::string host = text, port;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find(':') == colon) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        const int p = std::stoi(port);
        if (p > 65535) return false;
        s.port = p;
    } else if (colon != std::string::npos) {
        return false;  // IPv6 texts are not taken; a proxy in front can listen there
    }
    if (host.empty()) host = "127.0.0.1";
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
    s.host = host;
    return true;
}

PushServer::PushServer(ServerSettings settings, PushReceiver& receiver)
    : settings_(std::move(settings)), receiver_(receiver), http_(std::make_unique<Http>(settings_)) {
    auto& h = *http_;
    h.new_task_queue = [this] {
        return new BoundedPool(settings_.workers, settings_.maxWaiting, http_->refused);
    };
    h.set_payload_max_length(settings_.maxBodyBytes);
    h.set_keep_alive_max_count(1);
    h.set_read_timeout(settings_.idleSeconds, 0);
    h.set_write_timeout(settings_.idleSeconds, 0);
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        HttpRequest r;
        r.method = req.method;
        r.path = req.path;
        for (const auto& [k, v] : req.params) r.query.emplace(k, v);
        r.body = req.body;
        r.peer = req.remote_addr;
        const HttpAnswer a = receiver_.Handle(r);
        res.status = a.status;
        res.set_content(a.body, "text/plain");
    };
    h.Get(".*", handle);
    h.Post(".*", handle);
    h.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("ERROR\n", "text/plain");
    });
}

PushServer::~PushServer() { Stop(); }

bool PushServer::Bind(std::string& error) {
    if (settings_.port == 0) {
        port_ = http_->bind_to_any_port(settings_.host);
    } else {
        port_ = http_->bind_to_port(settings_.host, settings_.port) ? settings_.port : -1;
    }
    if (port_ <= 0) {
        error = "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) + ": " +
                std::string(std::strerror(errno));
        return false;
    }
    return true;
}

void PushServer::Run() { http_->listen_after_bind(); }

void PushServer::Stop() { http_->stop(); }

uint64_t PushServer::Refused() const { return http_->refused.load(); }

}  // namespace varnel::push

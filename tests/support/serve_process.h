#pragma once
// Runs `varnel-cli serve` for a test on a loopback port the system picks,
// and speaks raw HTTP/1.0 to it the way a terminal does.
#include <sys/types.h>

#include <string>

namespace varnel::test {

class ServeProcess {
public:
    ServeProcess() = default;
    ~ServeProcess();
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    // Starts it with VARNEL_HOME=`home` (and TZ=`tz` when given) and waits
    // for its "listening" line. False with what it printed when it does not come up.
    // `port` 0: one the system picks.
    bool Start(const std::string& home, std::string& error, const std::string& tz = "", int port = 0);
    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // SIGTERM, then waits; the exit status (-1 when killed or not running).
    int Stop();
    // SIGKILL: a crash.
    void Kill();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

// Sends `request` (the whole text, HTTP/1.0) to 127.0.0.1:`port` and returns
// everything the server answered until it closed the connection ("" when
// nothing came within 20 s).
std::string RawHttp(int port, const std::string& request);

// A GET or POST request text as a terminal writes it.
std::string HttpGet(const std::string& target);
std::string HttpPost(const std::string& target, const std::string& body);

}  // namespace varnel::test

#pragma once
// varnel-sim --suprema as a child process of a test, on a loopback address
// of this process's own (127.x.y.z from the pid) and a port the system
// hands out, so parallel tests never meet.
#include <sys/types.h>

#include <string>
#include <vector>

namespace varnel::test {

class SupremaSimProcess {
public:
    // Starts the simulator and waits for its "ready" line; `faults` are
    // NAME=VALUE texts for --fault.
    explicit SupremaSimProcess(const std::string& statePath, const std::vector<std::string>& faults = {});
    ~SupremaSimProcess();
    SupremaSimProcess(const SupremaSimProcess&) = delete;
    SupremaSimProcess& operator=(const SupremaSimProcess&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    // "host:port", as a terminal's IP field would carry it.
    std::string Address() const { return host_ + ":" + std::to_string(port_); }
    // Stops it with SIGTERM and returns its exit status (-1 when it died otherwise).
    int Stop();

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string host_;
    int port_ = 0;
};

// This process's own loopback address.
std::string OwnLoopbackHost();
// A TCP port free on `host` at the moment of asking.
int FreePort(const std::string& host);

// Runs varnel-sim with `args` and returns its exit status, or -1 when it
// did not end within a few seconds (then it is killed). `out` gets stdout.
int RunSim(const std::vector<std::string>& args, std::string& out);

}  // namespace varnel::test

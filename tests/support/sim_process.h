#pragma once
// Runs varnel-sim (from VARNEL_BIN_DIR) for a test and stops it with SIGTERM.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::test {

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts varnel-sim with `args` and waits (up to 20 s) for its "ready"
    // line and then `describeLines` more lines. False with the reason (and
    // what the program printed) when it does not come up.
    bool Start(const std::vector<std::string>& args, std::string& error, int describeLines = 0);
    // The lines printed after "ready".
    const std::vector<std::string>& Described() const { return described_; }
    // SIGTERM, then waits; returns the exit status (-1 when killed by a signal
    // or not running).
    int Stop();
    bool Running() const { return pid_ > 0; }
    // Sends one control line on the simulator's stdin and returns its answer
    // line ("ok" or "error: ..."); empty when none came within 20 s.
    std::string Control(const std::string& line);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::vector<std::string> described_;
};

// A loopback port free for both TCP and UDP right now (chosen by the system).
uint16_t FreeLoopbackPort();

// Starts a ZK listener on 127.0.0.1 with the given state file and fault
// options, retrying on another port if the chosen one was taken meanwhile.
// Returns the port, or 0 with `error` set.
// `pacing` holds "--pacing" options (a preset name or NAME=VALUE).
uint16_t StartZkSim(SimProcess& sim, const std::string& statePath, const std::vector<std::string>& faults,
                    std::string& error, const std::vector<std::string>& pacing = {});

}  // namespace varnel::test

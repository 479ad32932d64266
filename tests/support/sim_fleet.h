#pragma once
// Simulated terminals in one varnel-sim child process on a loopback address
// of this test process, and varnel-cli runs as child processes.
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace varnel::test {

class SimFleet {
public:
    // State files go into `folder`.
    explicit SimFleet(std::string folder) : folder_(std::move(folder)) {}
    ~SimFleet();
    SimFleet(const SimFleet&) = delete;
    SimFleet& operator=(const SimFleet&) = delete;

    // `family` is "zk" or "suprema"; faults are "NAME=VALUE" texts. Returns
    // the terminal's index.
    size_t Add(const std::string& family, const nlohmann::json& state, std::vector<std::string> faults = {});
    // Replaces the fault options of terminal `i` for the next Start().
    void SetFaults(size_t i, std::vector<std::string> faults) { terminals_.at(i).faults = std::move(faults); }
    // Starts every terminal and waits for "ready". False (with `error`) when
    // the simulator would not start on any of a few addresses.
    bool Start();
    // SIGTERM, then waits; the state files are final afterwards.
    void Stop();

    // "127.a.b.c:port" of terminal `i` once started.
    const std::string& Address(size_t i) const { return terminals_.at(i).address; }
    // The terminal's state as the simulator last wrote it.
    nlohmann::json State(size_t i) const;
    // One line of the simulator's stdin control, e.g. Address(0) + " punch 7";
    // returns the answer line ("ok" or "error: ..."), empty when none came.
    std::string Control(const std::string& line);

    std::string error;

private:
    struct Terminal {
        std::string family;
        std::string statePath;
        std::vector<std::string> faults;
        std::string address;
    };
    std::string folder_;
    std::vector<Terminal> terminals_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;  // the simulator's stdin and stdout
    std::string pending_;     // read from stdout, not yet taken
};

struct CliRun {
    int status = -1;       // exit status; -1 when it did not exit normally
    std::string out, err;  // what it printed
};

// Runs varnel-cli with VARNEL_HOME=`home` and `args`; kills it and fails the
// current test when it has not ended after `timeoutSeconds`.
CliRun RunCli(const std::string& home, const std::vector<std::string>& args, int timeoutSeconds = 180);

// Starts varnel-cli as above without waiting; stdout and stderr go to files
// in `home`. The caller waits for or kills the child.
pid_t StartCli(const std::string& home, const std::vector<std::string>& args);

// As StartCli, with every file the child writes limited to `maxFileBytes`
// (a write beyond it fails with EFBIG, as on a full file system).
pid_t StartCliLimited(const std::string& home, const std::vector<std::string>& args, long maxFileBytes);

// Waits for a child of StartCli/StartCliLimited as RunCli does.
CliRun WaitCli(const std::string& home, pid_t pid, int timeoutSeconds = 180);

// A "yyyy-mm-dd hh:mm:ss" time `n` seconds after 2026-03-01 08:00:00.
std::string PunchTime(long n);

// The lines of a text, without their ends (CR LF or LF).
std::vector<std::string> TextLines(const std::string& text);
// The status lines varnel-cli printed on stdout, without the "HH:mm:ss: " stamp.
std::vector<std::string> StatusLines(const std::string& out);

}  // namespace varnel::test

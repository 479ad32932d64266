#pragma once
// varnel-sim's control on standard input: one command per line, each
// answered by one line on stdout, "ok" or "error: <reason>". A line is
//     ADDR[:PORT] WORD [ARGUMENTS...]
// ADDR picks the listener; WORD picks the handler. Each command word lives in
// a file of its own that registers its handler with VARNEL_SIM_CONTROL, so a
// new word never touches this dispatcher.
#include <functional>
#include <string>
#include <vector>

#include "sim_server.h"

namespace varnel::sim {

// A listener as the control sees it.
struct ControlTarget {
    std::string family;  // "zk", "zk-serial" or "suprema"
    std::string host;    // as given on the command line (empty for serial)
    uint16_t port = 0;   // the port it listens on (0 for serial)
    std::string path;    // serial: the pseudo-terminal path; else empty
    SimServer* server = nullptr;
};

// A handler gets the listener and the words after WORD; it returns "" for
// "ok" or the reason of the error (without "error: ").
using ControlHandler = std::function<std::string(ControlTarget& target, const std::vector<std::string>& args)>;

// Registers `word`. A placeholder gives way to a real handler of the same
// word whatever the order in which the files register.
bool RegisterControlCommand(const std::string& word, ControlHandler handler, bool placeholder = false);

// Answers one command line: "ok" or "error: <reason>" (no line end).
std::string DispatchControlLine(const std::string& line, std::vector<ControlTarget>& targets);

// Reads stdin line by line until its end or until StopControl(), answering
// each line on stdout. Runs on its own thread.
class ControlReader {
public:
    explicit ControlReader(std::vector<ControlTarget> targets);
    ~ControlReader();
    ControlReader(const ControlReader&) = delete;
    ControlReader& operator=(const ControlReader&) = delete;
    void Start();
    // Waits for the line in hand to be answered; no later line is read.
    void Stop();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace varnel::sim

// Registers a handler from a file of its own, at program start.
#define VARNEL_SIM_CONTROL_CONCAT2(a, b) a##b
#define VARNEL_SIM_CONTROL_CONCAT(a, b) VARNEL_SIM_CONTROL_CONCAT2(a, b)
#define VARNEL_SIM_CONTROL(word, ...)                                                    \
    static const bool VARNEL_SIM_CONTROL_CONCAT(kControlRegistered_, __LINE__) =         \
        ::varnel::sim::RegisterControlCommand(word, __VA_ARGS__)

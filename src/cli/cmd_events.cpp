// varnel-cli events / enroll: a ZK terminal's live events as the event
// window writes them, and the enrollment of a new employee's fingers.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_args.h"
#include "people/employees.h"
#include "people/live_events.h"
#include "sdk/zk/zk_protocol.h"
#include "subcommand.h"
#include "terminal_arg.h"
#include "terminals/terminal_table.h"

namespace varnel::cli {
namespace {

constexpr const char* kEventsUsage =
    "varnel-cli events T [--seconds S]               live event lines of ZK terminal T, oldest first,\n"
    "                                                 until S seconds pass or SIGINT/SIGTERM\n";
constexpr const char* kEnrollUsage =
    "varnel-cli enroll T NUMBER --name TEXT --fingers K [--privilege user|manager]\n"
    "                                                 registers the employee and enrolls K fingers, one\n"
    "                                                 after the other (config.ini EnrollWaitSeconds bounds\n"
    "                                                 the wait for each finger's result, default 60)\n";

std::atomic<bool> g_stop{false};
extern "C" void OnStopSignal(int) { g_stop = true; }

// SIGINT and SIGTERM end the wait between slices; the old handlers come back.
class StopSignals {
public:
    StopSignals() {
        g_stop = false;
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }

private:
    struct sigaction oldInt_ {}, oldTerm_ {};
};

void PrintLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Terminal T, which must be a ZK terminal on the network.
std::optional<TerminalRecord> ZkTerminal(const std::string& sub, const std::string& t) {
    TerminalTable table;
    auto rec = ResolveTerminal(sub, table, t);
    if (!rec) return std::nullopt;
    if (rec->fields.suprema == "1") {
        Failure(sub, "terminal '" + rec->fields.name + "' is no ZK terminal");
        return std::nullopt;
    }
    return rec;
}

int RunEvents(const std::vector<std::string>& words) {
    std::string error;
    auto args = Args::Parse(words, {"--seconds"}, {}, error);
    if (!args) return UsageError("events", error);
    if (args->Positional().size() != 1) return UsageError("events", "expected one terminal");
    int32_t seconds = -1;
    if (auto s = args->Value("--seconds")) {
        if (!zk::ParseInt32(*s, seconds) || seconds < 0) return UsageError("events", "--seconds is a whole number of seconds");
    }
    auto rec = ZkTerminal("events", args->Positional()[0]);
    if (!rec) return 1;
    StopSignals signals;
    LiveEvents live(PrintLine);
    if (!live.Connect(rec->fields.ip, MachineNumberOf(rec->fields.machine).value_or(0)))
        return Failure("events", "cannot connect to terminal '" + rec->fields.name + "'");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
    while (!g_stop) {
        int32_t slice = 200;
        if (seconds >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            if (left < slice) slice = static_cast<int32_t>(left);
        }
        if (!live.Wait(slice)) return Failure("events", "the connection to terminal '" + rec->fields.name + "' was lost");
    }
    return 0;
}

int RunEnroll(const std::vector<std::string>& words) {
    std::string error;
    auto args = Args::Parse(words, {"--name", "--fingers", "--privilege"}, {}, error);
    if (!args) return UsageError("enroll", error);
    const auto& pos = args->Positional();
    if (pos.size() != 2) return UsageError("enroll", "expected a terminal and an employee number");
    const auto name = args->Value("--name");
    const auto fingersText = args->Value("--fingers");
    if (!name || !fingersText) return UsageError("enroll", "--name and --fingers are needed");
    int32_t fingers = 0;
    if (!zk::ParseInt32(*fingersText, fingers) || fingers < 1 || fingers > 10)
        return UsageError("enroll", "--fingers is 1 to 10");
    const std::string privilege = args->Value("--privilege").value_or("user");
    if (privilege != "user" && privilege != "manager") return UsageError("enroll", "--privilege is user or manager");
    if (std::string why = CheckEmployee(pos[1], ""); !why.empty()) return UsageError("enroll", why);
    auto rec = ZkTerminal("enroll", pos[0]);
    if (!rec) return 1;
    StopSignals signals;
    LiveEvents live(PrintLine);
    if (!live.Connect(rec->fields.ip, MachineNumberOf(rec->fields.machine).value_or(0)))
        return Failure("enroll", "cannot connect to terminal '" + rec->fields.name + "'");
    EnrollRequest r;
    r.number = pos[1];
    r.name = *name;
    r.fingers = fingers;
    r.privilege = privilege == "manager" ? 3 : 0;
    r.waitMs = EnrollWaitSeconds() * 1000;
    switch (live.Enroll(r)) {
        case EnrollOutcome::kDone: return 0;
        case EnrollOutcome::kFingerFailed: return Failure("enroll", "the terminal did not take every finger");
        default: return Failure("enroll", "the enrollment did not complete");
    }
}

const RegisterSubcommand kEvents{"events", RunEvents, kEventsUsage};
const RegisterSubcommand kEnroll{"enroll", RunEnroll, kEnrollUsage};

}  // namespace
}  // namespace varnel::cli

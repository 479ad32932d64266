// varnel-cli info | command: device information and the one-off terminal
// commands, on one terminal of the table, through the window's core code.
#include <cstdio>

#include "app/errors.h"
#include "app/operator.h"
#include "cli_args.h"
#include "devices/device_info.h"
#include "devices/terminal_commands.h"
#include "jobs/push_commands.h"
#include "jobs/terminal_admin.h"
#include "terminals/terminal_list.h"
#include "json_out.h"
#include "subcommand.h"
#include "terminal_arg.h"

namespace varnel::cli {
namespace {

// Status lines on stderr, so that stdout carries only the rows.
class RowsOperator : public ConsoleOperator {
public:
    void StatusLine(const std::string& line) override {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
};

// Prints each row as it comes ("label TAB value"), or keeps them for --json.
class CliInfoView : public DeviceInfoView {
public:
    explicit CliInfoView(bool json) : json_(json) {}
    void NameLabel(const std::string&) override {}
    void ConnectionStatus(const std::string& text) override { status = text; }
    void ClearRows() override { rows = nlohmann::ordered_json::array(); }
    void AddRow(const DeviceInfoRow& row) override {
        if (json_) {
            nlohmann::ordered_json o;
            o["label"] = row.label;
            o["value"] = row.value;
            rows.push_back(std::move(o));
            return;
        }
        std::printf("%s\t%s\n", row.label.c_str(), row.value.c_str());
        std::fflush(stdout);
    }
    std::string status;
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();

private:
    bool json_;
};

// Opens the table, finds T and makes it the current terminal.
std::optional<TerminalRecord> Select(const std::string& sub, TerminalTable& table, const std::string& t) {
    auto row = ResolveTerminal(sub, table, t);
    if (row) SelectTerminalRecord(*row);
    return row;
}

int RunInfo(const std::vector<std::string>& words) {
    std::string error;
    auto args = Args::Parse(words, {}, {"--json"}, error);
    if (!args) return UsageError("info", error);
    if (args->Positional().size() != 1) return UsageError("info", "give one terminal (its ID or name)");
    RowsOperator op;
    SetOperator(&op);
    int status = 0;
    try {
        TerminalTable table;
        const auto found = table.Find(args->Positional()[0]);
        if (found.size() == 1 && found.front().fields.connectionType == kConnPush) {
            // A push terminal answers INFO with Key=Value lines at its next poll.
            const auto& f = found.front().fields;
            const PushCommandOutcome o = RunPushCommand(f.serial, f.name, "INFO", PushCommandWaitSeconds());
            SetOperator(nullptr);
            if (!o.answered || o.returnCode != 0) return Failure("info", o.why);
            nlohmann::ordered_json rows = nlohmann::ordered_json::array();
            size_t start = 0;
            while (start < o.detail.size()) {
                size_t end = o.detail.find('\n', start);
                if (end == std::string::npos) end = o.detail.size();
                std::string line = o.detail.substr(start, end - start);
                start = end + 1;
                if (!line.empty() && line.front() == '~') line.erase(0, 1);
                const auto eq = line.find('=');
                if (eq == std::string::npos) continue;
                if (args->Has("--json")) {
                    rows.push_back({{"label", line.substr(0, eq)}, {"value", line.substr(eq + 1)}});
                } else {
                    std::printf("%s\t%s\n", line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
                }
            }
            if (args->Has("--json")) PrintJson(rows);
            std::fflush(stdout);
            return 0;
        }
        if (!Select("info", table, args->Positional()[0])) {
            status = 1;
        } else {
            CliInfoView view(args->Has("--json"));
            const DeviceInfoOutcome o = GetDeviceInfo(view);
            if (args->Has("--json") && o.connected) PrintJson(view.rows);
            if (!o.connected) {
                status = Failure("info", view.status);
            } else if (o.stoppedAt) {
                status = Failure("info", "the terminal refused parameter " + std::to_string(o.stoppedAt) + " (" +
                                             DeviceParamLabel(o.stoppedAt) + "); the rows end before it");
            } else if (o.identityFailures) {
                status = Failure("info", std::to_string(o.identityFailures) +
                                             " identity text(s) could not be read (shown as *Unable to ...*)");
            }
        }
    } catch (const ProcessingError& e) {
        status = Failure("info", e.what());
    }
    SetOperator(nullptr);
    return status;
}

int RunCommand(const std::vector<std::string>& words) {
    std::string error;
    auto args = Args::Parse(words, {}, {}, error);
    if (!args) return UsageError("command", error);
    const auto& pos = args->Positional();
    if (pos.size() < 2) return UsageError("command", "give a terminal and a command");
    const std::string& what = pos[1];
    const bool valued = what == "set-ip" || what == "set-number";
    const bool plain = what == "mac" || what == "serial" || what == "clear-admins" || what == "restart";
    if (!valued && !plain) return UsageError("command", "unknown command " + what);
    if (pos.size() != (valued ? 3u : 2u))
        return UsageError("command", valued ? what + " needs one value" : what + " takes no value");
    if (what == "set-ip" && !IsDottedIpv4(pos[2]))
        return UsageError("command", "set-ip needs a dotted IPv4 address a.b.c.d, not '" + pos[2] + "'");
    if (what == "set-number" && !ReadNewMachineNumber(pos[2]))
        return UsageError("command", "set-number needs a whole number 1-254, not '" + pos[2] + "'");
    int status = 0;
    try {
        TerminalTable table;
        auto row = Select("command", table, pos[0]);
        if (!row) return 1;
        RowCommandHost host(table, row->id);
        CommandResult r = CommandResult::Cancelled;
        if (what == "set-ip") r = SetTerminalIp(pos[2], host);
        else if (what == "set-number") r = SetTerminalNumber(pos[2], host);
        else if (what == "mac") r = ShowTerminalMac();
        else if (what == "serial") r = ShowTerminalSerial();
        else if (what == "clear-admins") r = ClearTerminalAdmins();
        else r = RestartTerminal();
        // The status lines above said why.
        status = r == CommandResult::Done ? 0 : 1;
    } catch (const ProcessingError& e) {
        status = Failure("command", e.what());
    }
    return status;
}

const RegisterSubcommand regInfo{"info", RunInfo,
                                 "varnel-cli info T [--json]\n"
                                 "    device information of a ZK terminal: one \"label TAB value\" row per\n"
                                 "    identity text and parameter (status lines on stderr)\n"};
const RegisterSubcommand regCommand{
    "command", RunCommand,
    "varnel-cli command T set-ip ADDR | set-number N | mac | serial | clear-admins | restart\n"
    "    a one-off command to a ZK terminal; a new IP address or number the\n"
    "    terminal accepted is stored in its row\n"};

}  // namespace
}  // namespace varnel::cli

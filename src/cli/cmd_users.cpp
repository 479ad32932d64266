// varnel-cli users / employees: the employees stored on a ZK terminal (list,
// add, delete) and the employee table tblEmp. Passwords are never printed.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/operator.h"
#include "cli_args.h"
#include "jobs/push_commands.h"
#include "terminals/push_store.h"
#include "cmd_user_transfer.h"
#include "json_out.h"
#include "people/employees.h"
#include "sdk/session.h"
#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_error_words.h"
#include "subcommand.h"
#include "terminal_arg.h"
#include "terminals/terminal_table.h"

namespace varnel::cli {
namespace {

// Why the program's ZK control failed last, in the program's words.
std::string LastErrorWords() {
    int32_t code = 0;
    zk::ZKS().zkLastError(code);
    return zk::ErrorWords(code);
}


constexpr const char* kUsersUsage =
    "varnel-cli users T [--json]\n"
    "    the employees stored on ZK terminal T: number, name, password mask,\n"
    "    privilege, card, enabled (JSON: \"password_set\", never the password)\n"
    "varnel-cli users T add NUMBER --name TEXT [--password P] [--privilege user|manager] [--card N]\n"
    "    adds or changes an employee; P '-' reads it from the first line of stdin.\n"
    "    The name goes in the terminal's code page ([Config] NameEncoding: UTF-8,\n"
    "    the default, or windows-1255) and must fit its record: 23 bytes on TFT,\n"
    "    8 on LCD (11 or 4 Hebrew letters in UTF-8); a longer name, or one with a\n"
    "    control character, is refused before anything is sent (exit 1)\n"
    "varnel-cli users T delete NUMBER\n"
    "    on a push terminal, add and delete are queued for its next poll and wait\n"
    "    for its answer ([Push] CommandWaitSeconds, default 60)\n"
    "varnel-cli users T pull\n"
    "    keeps T's employees and fingerprint templates in the database (tblTemplates)\n"
    "varnel-cli users copy FROM TO [TO...] [--number N...] [--no-fingers]\n"
    "    copies employees with their templates; templates only between terminals\n"
    "    of one fingerprint algorithm version. Says per terminal and user:\n"
    "    written, skipped (already there, same templates) or refused and why\n"
    "varnel-cli users restore T [--number N...]\n"
    "    writes the employees and templates kept in the database to T\n"
    "    (--number N... comes after the terminals; templates are never printed)\n";
constexpr const char* kEmployeesUsage =
    "varnel-cli employees [--json]\n"
    "    the employee table tblEmp (passwords masked)\n";

// Status lines to stderr, so that stdout holds only the answer (a --json
// document stays one document).
class StderrOperator : public ConsoleOperator {
public:
    void StatusLine(const std::string& line) override {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
};

struct OperatorScope {
    StderrOperator op;
    OperatorScope() { SetOperator(&op); }
    ~OperatorScope() { SetOperator(nullptr); }
};

std::string PrivilegeWord(int32_t v) {
    if (v == 0) return "user";
    if (v == 3) return "manager";
    return std::to_string(v);
}

// The terminal T as the current terminal, connected; a status code when not.
int ConnectTo(const std::string& sub, const std::string& t) {
    TerminalTable table;
    auto rec = ResolveTerminal(sub, table, t);
    if (!rec) return 1;
    if (rec->fields.suprema == "1") return Failure(sub, "terminal '" + rec->fields.name + "' is no ZK terminal");
    SelectTerminalRow(ListRowOf(*rec));
    if (!TRconnect()) return Failure(sub, "cannot connect to terminal '" + rec->fields.name + "': " + LastErrorWords());
    return 0;
}

int ListUsers(bool json) {
    const DownloadedEmployees got = DownloadEmployees();
    if (!got.anyUsers) {
        int32_t code = 0;
        zk::ZKS().zkLastError(code);
        if (code != 0) return Failure("users", "cannot read the employees: " + zk::ErrorWords(code));
    }
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : got.rows) {
            nlohmann::json o;
            o["number"] = r.number;
            o["name"] = r.name;
            o["password_set"] = !r.password.empty();
            o["privilege"] = PrivilegeWord(r.privilegeValue);
            o["card"] = r.cardValue;
            o["enabled"] = r.enabledValue;
            list.push_back(std::move(o));
        }
        PrintJson(list);
        return 0;
    }
    for (const auto& r : got.rows) {
        std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", r.number.c_str(), r.name.c_str(), EmployeeCell(r, 2).c_str(),
                    PrivilegeWord(r.privilegeValue).c_str(), r.card.c_str(), r.enabledValue ? "yes" : "no");
    }
    std::fflush(stdout);
    return 0;
}

// T when it is a push terminal: its commands go through the receiver's queue.
std::optional<TerminalRecord> PushTerminalArg(const std::string& t) {
    TerminalTable table;
    auto found = table.Find(t);
    if (found.size() != 1 || found.front().fields.connectionType != kConnPush) return std::nullopt;
    return found.front();
}

int PushUserCommand(const TerminalRecord& rec, const std::string& command, const std::string& number, bool adding) {
    const PushCommandOutcome o =
        RunPushCommand(rec.fields.serial, rec.fields.name, command, PushCommandWaitSeconds());
    if (!o.answered || o.returnCode != 0)
        return Failure("users", "employee " + number + " was not " + (adding ? "saved" : "deleted") + ": " + o.why);
    std::printf("%s %s\n", adding ? "saved" : "deleted", number.c_str());
    return 0;
}

int RunUsers(const std::vector<std::string>& words) {
    if (IsUserTransfer(words)) return RunUserTransfer(words);
    std::string error;
    auto args = Args::Parse(words, {"--name", "--password", "--privilege", "--card"}, {"--json"}, error);
    if (!args) return UsageError("users", error);
    const auto& pos = args->Positional();
    const bool editing = args->Has("--name") || args->Has("--password") || args->Has("--privilege") || args->Has("--card");
    if (pos.size() == 1) {
        if (editing) return UsageError("users", "--name, --password, --privilege and --card go with add");
        if (PushTerminalArg(pos[0]))
            return Failure("users", "the list of a push terminal's employees cannot be read yet; add and delete work");
        OperatorScope scope;
        if (int rc = ConnectTo("users", pos[0])) return rc;
        const int rc = ListUsers(args->Has("--json"));
        DisconnectTerminal();
        return rc;
    }
    if (pos.size() != 3 || (pos[1] != "add" && pos[1] != "delete")) return UsageError("users", "expected T, T add NUMBER or T delete NUMBER");
    if (args->Has("--json")) return UsageError("users", "--json goes with the list");
    const std::string& number = pos[2];
    if (pos[1] == "delete") {
        if (editing) return UsageError("users", "delete takes only the number");
        if (std::string why = CheckEmployee(number, ""); !why.empty()) return UsageError("users", why);
        if (auto push = PushTerminalArg(pos[0])) {
            const auto command = push::UserDeleteCommand(number);
            if (!command) return UsageError("users", "NUMBER must be digits");
            return PushUserCommand(*push, *command, number, false);
        }
        OperatorScope scope;
        if (int rc = ConnectTo("users", pos[0])) return rc;
        const bool ok = DeleteEmployee(number);
        const std::string why = ok ? "" : LastErrorWords();
        DisconnectTerminal();
        if (!ok) return Failure("users", "employee " + number + " was not deleted: " + why);
        std::printf("deleted %s\n", number.c_str());
        return 0;
    }
    const auto name = args->Value("--name");
    if (!name) return UsageError("users", "add needs --name");
    std::string password = args->Value("--password").value_or("");
    if (password == "-" && !std::getline(std::cin, password)) password.clear();
    if (!password.empty() && password.back() == '\r') password.pop_back();
    const std::string privilege = args->Value("--privilege").value_or("user");
    if (privilege != "user" && privilege != "manager") return UsageError("users", "--privilege is user or manager");
    const std::string card = args->Value("--card").value_or("");
    if (std::string why = CheckEmployee(number, card); !why.empty()) return UsageError("users", why);
    if (auto push = PushTerminalArg(pos[0])) {
        const auto command = push::UserUpdateCommand(number, *name, privilege == "manager" ? 14 : 0, password, card);
        if (!command) return UsageError("users", "no tabs or control characters in the name, password or card");
        return PushUserCommand(*push, *command, number, true);
    }
    OperatorScope scope;
    if (int rc = ConnectTo("users", pos[0])) return rc;
    const bool ok = SaveEmployee(number, *name, password, privilege == "manager" ? kPrivilegeManager : kPrivilegeUser, card);
    const std::string why = ok ? "" : LastErrorWords();
    DisconnectTerminal();
    if (!ok) return Failure("users", "employee " + number + " was not saved: " + why);
    std::printf("saved %s\n", number.c_str());
    return 0;
}

int RunEmployees(const std::vector<std::string>& words) {
    std::string error;
    auto args = Args::Parse(words, {}, {"--json"}, error);
    if (!args) return UsageError("employees", error);
    if (!args->Positional().empty()) return UsageError("employees", "takes no arguments");
    auto rows = ReadEmployeeTable(error);
    if (!rows) return Failure("employees", error);
    if (args->Has("--json")) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : *rows) {
            nlohmann::json o;
            o["ID"] = r.number;
            o["name"] = r.name;
            o["password_set"] = !r.password.empty();
            o["privilege"] = r.privilege;
            o["cardnumber"] = r.card;
            o["enabled"] = r.enabled;
            list.push_back(std::move(o));
        }
        PrintJson(list);
        return 0;
    }
    for (const auto& r : *rows) {
        std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", r.number.c_str(), r.name.c_str(), EmployeeCell(r, 2).c_str(),
                    r.privilege.c_str(), r.card.c_str(), r.enabled.c_str());
    }
    std::fflush(stdout);
    return 0;
}

const RegisterSubcommand kUsers{"users", RunUsers, kUsersUsage};
const RegisterSubcommand kEmployees{"employees", RunEmployees, kEmployeesUsage};

}  // namespace
}  // namespace varnel::cli

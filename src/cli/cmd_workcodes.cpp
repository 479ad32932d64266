// varnel-cli workcodes: the project codes kept on one ZK terminal.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/operator.h"
#include "cli_args.h"
#include "jobs/tool_jobs.h"
#include "json_out.h"
#include "subcommand.h"
#include "terminal_arg.h"

namespace varnel::cli {
namespace {

constexpr const char* kSub = "workcodes";
constexpr const char* kUsage =
    "varnel-cli workcodes T [--json] | workcodes T add CODE VALUE | workcodes T delete CODE | workcodes T clear\n";

// Status lines of the connection go to stderr, so stdout holds only the
// answer (a JSON array under --json).
class QuietOperator : public ConsoleOperator {
public:
    void StatusLine(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
};

int Report(const ProjectResult& r) {
    std::printf("%s\n", r.status.c_str());
    return r.ok ? 0 : 1;
}

int RunWorkcodes(const std::vector<std::string>& words) {
    std::string error;
    const auto args = Args::Parse(words, {}, {"--json"}, error);
    if (!args) return UsageError(kSub, error);
    const auto& pos = args->Positional();
    if (pos.empty()) return UsageError(kSub, "a terminal is required");
    const std::string action = pos.size() > 1 ? pos[1] : "list";
    const size_t want = action == "list" ? 1 : action == "add" ? 4 : action == "delete" ? 3 : action == "clear" ? 2 : 0;
    if (want == 0 || (action == "list" && pos.size() > 1)) return UsageError(kSub, "unknown action " + action);
    if (pos.size() != want) return UsageError(kSub, action + ": wrong number of arguments");
    if (args->Has("--json") && action != "list") return UsageError(kSub, "--json goes with the list only");

    QuietOperator op;
    SetOperator(&op);
    int status = 1;
    try {
        const auto record = ResolveTerminal(kSub, TerminalTable(), pos[0]);
        if (record) SelectTerminal(ListRowOf(*record));
        std::string why;
        if (!record) {
            status = 1;
        } else if (!ConnectCurrentZk(why)) {
            status = Failure(kSub, why);
        } else if (action == "list") {
            const auto entries = ListProjects(CurrentDisplayType());
            if (args->Has("--json")) {
                nlohmann::json doc = nlohmann::json::array();
                for (const auto& e : entries) doc.push_back({{"code", e.code}, {"value", e.value}});
                PrintJson(doc);
            } else {
                for (const auto& e : entries) std::printf("%d\t%s\n", e.code, e.value.c_str());
                if (entries.empty()) std::fprintf(stderr, "%s\n", kProjectsNone);
            }
            status = 0;
        } else if (action == "add") {
            status = Report(AddProject(CurrentDisplayType(), pos[2], pos[3]));
        } else if (action == "delete") {
            status = Report(DeleteProject(CurrentDisplayType(), pos[2]));
        } else {
            status = Report(ClearProjects(CurrentDisplayType()));
        }
    } catch (const ProgramEnd&) {
        status = 1;
    } catch (const std::exception& e) {
        status = Failure(kSub, e.what());
    }
    std::fflush(stdout);
    SetOperator(nullptr);
    return status;
}

const RegisterSubcommand reg{kSub, RunWorkcodes, kUsage};

}  // namespace
}  // namespace varnel::cli

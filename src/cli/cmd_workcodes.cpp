// varnel-cli workcodes: the project codes kept on one ZK terminal.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/operator.h"
#include "jobs/tool_jobs.h"
#include "subcommand.h"

namespace varnel::cli {
namespace {

constexpr const char* kUsage =
    "varnel-cli workcodes T [--json] | workcodes T add CODE VALUE | workcodes T delete CODE | workcodes T clear\n";

int Usage(const std::string& why) {
    std::fprintf(stderr, "varnel-cli workcodes: %s\nusage: %s", why.c_str(), kUsage);
    return 2;
}

std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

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

int RunWorkcodes(const std::vector<std::string>& args) {
    if (args.empty()) return Usage("a terminal is required");
    const std::string& key = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    bool json = false;
    std::string action = "list";
    if (rest.size() == 1 && rest[0] == "--json") {
        json = true;
    } else if (!rest.empty()) {
        action = rest[0];
        const size_t want = action == "add" ? 3 : action == "delete" ? 2 : action == "clear" ? 1 : 0;
        if (want == 0) return Usage("unknown action " + action);
        if (rest.size() != want) return Usage(action + ": wrong number of arguments");
    }

    QuietOperator op;
    SetOperator(&op);
    int status = 1;
    try {
        std::string why;
        if (!SelectTerminalByKey(key, why) || !ConnectCurrentZk(why)) {
            std::fprintf(stderr, "varnel-cli: %s\n", why.c_str());
        } else if (action == "list") {
            const auto entries = ListProjects(CurrentDisplayType());
            if (json) {
                std::string out = "[";
                for (size_t i = 0; i < entries.size(); ++i) {
                    if (i) out += ",";
                    out += "{\"code\":" + std::to_string(entries[i].code) + ",\"value\":" + JsonText(entries[i].value) + "}";
                }
                std::printf("%s]\n", out.c_str());
            } else {
                for (const auto& e : entries) std::printf("%d\t%s\n", e.code, e.value.c_str());
                if (entries.empty()) std::fprintf(stderr, "%s\n", kProjectsNone);
            }
            status = 0;
        } else if (action == "add") {
            status = Report(AddProject(CurrentDisplayType(), rest[1], rest[2]));
        } else if (action == "delete") {
            status = Report(DeleteProject(CurrentDisplayType(), rest[1]));
        } else {
            status = Report(ClearProjects(CurrentDisplayType()));
        }
    } catch (const ProgramEnd&) {
        status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnel-cli: %s\n", e.what());
        status = 1;
    }
    std::fflush(stdout);
    SetOperator(nullptr);
    return status;
}

const RegisterSubcommand reg{"workcodes", RunWorkcodes, kUsage};

}  // namespace
}  // namespace varnel::cli

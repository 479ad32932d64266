// varnel-cli punches / export: the punch ledger listed, and written again as
// record lines of any format.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/errors.h"
#include "cli_args.h"
#include "jobs/startup.h"
#include "json_out.h"
#include "records/export_since_last.h"
#include "records/punch_export.h"
#include "subcommand.h"
#include "terminal_arg.h"
#include "terminals/terminal_table.h"

namespace varnel::cli {
namespace {

constexpr const char* kPunchesUsage =
    "varnel-cli punches [--from DD/MM/YYYY] [--to DD/MM/YYYY] [--terminal T] [--json]\n"
    "    the punch ledger: every punch taken, oldest first (time, terminal key,\n"
    "    line terminal, enrollment, state, verify, work code)\n";
constexpr const char* kExportUsage =
    "varnel-cli export --format NAME [--from DD/MM/YYYY] [--to DD/MM/YYYY] [--terminal T] [--site S] FILE\n"
    "    the ledger's punches as record lines of format NAME (one of the fifteen\n"
    "    FileFormat names, with the project translation config.ini asks for) in a\n"
    "    new FILE, written whole or not at all; --site S: only the terminals of\n"
    "    site S\n"
    "varnel-cli export --format NAME --since-last EXPORT [--terminal T] [--site S] FILE\n"
    "    appends to FILE every punch of the ledger (the organisation's, with a\n"
    "    shared server) not yet exported under the name EXPORT, exactly once:\n"
    "    EXPORT's position is kept with the ledger and moves only after FILE is\n"
    "    on disk; an export that ended in between is repaired by the next one\n";

struct Span {
    std::optional<int64_t> from, to;
    std::vector<std::string> keys;
};

// --from, --to and --terminal; false after the usage error or failure was
// said (`status` set).
bool ReadSpan(const char* sub, const Args& args, Span& span, int& status) {
    if (auto v = args.Value("--from")) {
        span.from = DaySeconds(*v, false);
        if (!span.from) {
            status = UsageError(sub, "--from takes a day DD/MM/YYYY");
            return false;
        }
    }
    if (auto v = args.Value("--to")) {
        span.to = DaySeconds(*v, true);
        if (!span.to) {
            status = UsageError(sub, "--to takes a day DD/MM/YYYY");
            return false;
        }
    }
    if (auto t = args.Value("--terminal")) {
        const auto record = ResolveTerminal(sub, TerminalTable(), *t);
        if (!record) {
            status = 1;
            return false;
        }
        span.keys = KeysOfTerminal(*record);
    }
    return true;
}

int RunPunches(const std::vector<std::string>& words) {
    std::string error;
    const auto args = Args::Parse(words, {"--from", "--to", "--terminal"}, {"--json"}, error);
    if (!args) return UsageError("punches", error);
    if (!args->Positional().empty()) return UsageError("punches", "no positional words are taken");
    Span span;
    int status = 0;
    if (!ReadSpan("punches", *args, span, status)) return status;
    std::vector<Punch> punches;
    try {
        punches = LedgerPunches(span.from, span.to, span.keys);
    } catch (const std::exception& e) {
        return Failure("punches", e.what());
    }
    if (args->Has("--json")) {
        nlohmann::ordered_json doc = nlohmann::ordered_json::array();
        for (const Punch& p : punches)
            doc.push_back({{"time", TimeText(p.time)},
                           {"terminal_key", p.terminalKey},
                           {"terminal", p.terminal},
                           {"enrollment", p.enrollment},
                           {"state", p.state},
                           {"verify", p.verify},
                           {"workcode", p.workCode}});
        PrintJson(doc);
        return 0;
    }
    for (const Punch& p : punches)
        std::printf("%s\t%s\t%s\t%s\t%d\t%d\t%s\n", TimeText(p.time).c_str(), p.terminalKey.c_str(),
                    p.terminal.c_str(), p.enrollment.c_str(), p.state, p.verify, p.workCode.c_str());
    return 0;
}

int RunExport(const std::vector<std::string>& words) {
    std::string error;
    const auto args =
        Args::Parse(words, {"--format", "--from", "--to", "--terminal", "--site", "--since-last"}, {}, error);
    if (!args) return UsageError("export", error);
    if (args->Positional().size() != 1 || args->Positional()[0].empty())
        return UsageError("export", "one file is required");
    const auto format = args->Value("--format");
    if (!format) return UsageError("export", "--format NAME is required");
    const auto sinceLast = args->Value("--since-last");
    if (sinceLast && sinceLast->empty()) return UsageError("export", "--since-last needs a name");
    if (sinceLast && (args->Has("--from") || args->Has("--to")))
        return UsageError("export", "--since-last takes every punch not yet exported: no --from or --to");
    if (args->Has("--site") && args->Has("--terminal")) return UsageError("export", "give --terminal or --site, not both");
    Span span;
    int status = 0;
    if (!ReadSpan("export", *args, span, status)) return status;
    if (auto site = args->Value("--site")) {
        try {
            for (const auto& t : TerminalTable().All())
                if (t.fields.site == *site)
                    for (const auto& k : KeysOfTerminal(t)) span.keys.push_back(k);
        } catch (const std::exception& e) {
            return Failure("export", e.what());
        }
        if (span.keys.empty()) return Failure("export", "no terminal has the site " + *site);
    }
    // The start-up steps move into the application folder: a relative FILE
    // is the caller's.
    std::string file = args->Positional()[0];
    if (file[0] != '/') {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return Failure("export", "the current folder cannot be read");
        file = std::string(cwd) + "/" + file;
    }
    try {
        // config.ini's project translation and Projects.ini, as a run reads them.
        RunStartupSteps();
        if (sinceLast) {
            const SinceLastResult r = ExportSinceLast(*sinceLast, *format, span.keys, file);
            if (r.repaired)
                std::printf("an earlier export under %s had not finished: %s was cut back to where it began\n",
                            sinceLast->c_str(), file.c_str());
            std::printf("%zu punch(es) appended to %s\n", r.written, file.c_str());
            return 0;
        }
        const auto punches = LedgerPunches(span.from, span.to, span.keys);
        ExportPunches(*format, punches, file);
        std::printf("%zu punch(es) written to %s\n", punches.size(), file.c_str());
    } catch (const ProgramEnd& e) {
        return Failure("export", e.what());  // nothing was written
    } catch (const ProcessingError& e) {
        if (e.code() == ProcessingError::kInvalidArgument && e.what() == "no format " + *format)
            return UsageError("export", "no format named " + *format);
        return Failure("export", e.what());
    } catch (const std::exception& e) {
        return Failure("export", e.what());
    }
    return 0;
}

const RegisterSubcommand regPunches{"punches", RunPunches, kPunchesUsage};
const RegisterSubcommand regExport{"export", RunExport, kExportUsage};

}  // namespace
}  // namespace varnel::cli

// varnel-cli backup: a consistent copy of the database into a folder.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_args.h"
#include "jobs/tool_jobs.h"
#include "subcommand.h"

namespace varnel::cli {
namespace {

constexpr const char* kUsage = "varnel-cli backup FOLDER                        DB_BackUP.sqlite in FOLDER\n";

int RunBackup(const std::vector<std::string>& words) {
    std::string error;
    const auto args = Args::Parse(words, {}, {}, error);
    if (!args) return UsageError("backup", error);
    if (args->Positional().size() != 1 || args->Positional()[0].empty())
        return UsageError("backup", "one folder is required");
    const BackupResult r = BackupDatabase(args->Positional()[0]);
    if (!r.ok) return Failure("backup", BackupMessage(r));
    std::printf("%s: %s\n", kBackupDone, r.target.c_str());
    return 0;
}

const RegisterSubcommand reg{"backup", RunBackup, kUsage};

}  // namespace
}  // namespace varnel::cli

// varnel-cli backup: a consistent copy of the database into a folder.
#include <cstdio>
#include <string>
#include <vector>

#include "jobs/tool_jobs.h"
#include "subcommand.h"

namespace varnel::cli {
namespace {

constexpr const char* kUsage = "varnel-cli backup FOLDER                        DB_BackUP.sqlite in FOLDER\n";

int RunBackup(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty()) {
        std::fprintf(stderr, "usage: %s", kUsage);
        return 2;
    }
    const BackupResult r = BackupDatabase(args[0]);
    if (!r.ok) {
        std::fprintf(stderr, "varnel-cli: %s\n", BackupMessage(r).c_str());
        return 1;
    }
    std::printf("%s: %s\n", kBackupDone, r.target.c_str());
    return 0;
}

const RegisterSubcommand reg{"backup", RunBackup, kUsage};

}  // namespace
}  // namespace varnel::cli

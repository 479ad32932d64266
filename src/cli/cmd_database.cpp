// varnel-cli database copy: the shared tables between the application
// folder's DB.sqlite and a PostgreSQL database.
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_folder.h"
#include "cli_args.h"
#include "db/database.h"
#include "maintenance/database_copy.h"
#include "subcommand.h"
#include "terminals/terminal_db.h"

namespace varnel::cli {
namespace {

constexpr const char* kUsage =
    "varnel-cli database copy (--to URL | --from URL) [--replace]\n"
    "    copies the terminal and employee tables of the application folder's\n"
    "    DB.sqlite to the PostgreSQL database URL (--to), or from it back into\n"
    "    DB.sqlite (--from), in one transaction, and prints each table's row\n"
    "    count. A target that holds rows is refused unless --replace (its rows\n"
    "    are then replaced). Give the password in ~/.pgpass, not in URL: a\n"
    "    command line is seen by every user of the PC\n";

int RunDatabase(const std::vector<std::string>& words) {
    std::string error;
    const auto args = Args::Parse(words, {"--to", "--from"}, {"--replace"}, error);
    if (!args) return UsageError("database", error);
    const auto& pos = args->Positional();
    if (pos.size() != 1 || pos[0] != "copy") return UsageError("database", "copy is the one action");
    const auto to = args->Value("--to");
    const auto from = args->Value("--from");
    if (to.has_value() == from.has_value()) return UsageError("database", "give --to URL or --from URL");
    const std::string& url = to ? *to : *from;
    if (url.empty()) return UsageError("database", "the URL is empty");
    try {
        auto local = db::OpenSqlite(AppFolder() + kTerminalDbName, kDbBusyTimeoutMs);
        auto server = db::OpenPostgres(url, kDbBusyTimeoutMs);
        const CopyResult r = to ? CopyDatabase(*local, *server, args->Has("--replace"))
                                : CopyDatabase(*server, *local, args->Has("--replace"));
        if (!r.ok) return Failure("database", r.error);
        for (const auto& c : r.counts) std::printf("%s\t%lld\n", c.table.c_str(), static_cast<long long>(c.rows));
        std::fflush(stdout);
        return 0;
    } catch (const db::DbError& e) {
        return Failure("database", e.what());
    }
}

const RegisterSubcommand reg{"database", RunDatabase, kUsage};

}  // namespace
}  // namespace varnel::cli

#include "terminal_arg.h"

#include "cli_args.h"

namespace varnel::cli {

std::optional<TerminalRecord> ResolveTerminal(const std::string& sub, const TerminalTable& table,
                                              const std::string& t) {
    auto rows = table.Find(t);
    if (rows.empty()) {
        Failure(sub, "no terminal has the ID or the name '" + t + "'");
        return std::nullopt;
    }
    if (rows.size() > 1) {
        std::string ids;
        for (const auto& r : rows) ids += (ids.empty() ? "" : ", ") + std::to_string(r.id);
        Failure(sub, "several terminals are named '" + t + "' (IDs " + ids + "); give the ID");
        return std::nullopt;
    }
    return rows.front();
}

}  // namespace varnel::cli

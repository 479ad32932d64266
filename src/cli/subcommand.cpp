#include "subcommand.h"

#include <algorithm>
#include <cstring>

namespace varnel::cli {
namespace {

// A function-local table: registrations run during static initialisation,
// in no fixed order across files.
std::vector<Subcommand>& Table() {
    static std::vector<Subcommand> table;
    return table;
}

}  // namespace

RegisterSubcommand::RegisterSubcommand(const char* name, SubcommandFn run, const char* usage) {
    Table().push_back(Subcommand{name, run, usage});
}

const Subcommand* FindSubcommand(const std::string& name) {
    for (const auto& s : Table())
        if (name == s.name) return &s;
    return nullptr;
}

std::vector<Subcommand> AllSubcommands() {
    std::vector<Subcommand> all = Table();
    std::sort(all.begin(), all.end(),
              [](const Subcommand& a, const Subcommand& b) { return std::strcmp(a.name, b.name) < 0; });
    return all;
}

}  // namespace varnel::cli

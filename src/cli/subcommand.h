#pragma once
// varnel-cli subcommands. Each file of cli/ that implements some registers
// them here by name, so files for different features never edit one table.
#include <string>
#include <vector>

namespace varnel::cli {

// The arguments after the subcommand word. Returns the exit status:
// 0 done, 1 failed and said why, 2 usage error.
using SubcommandFn = int (*)(const std::vector<std::string>& args);

struct Subcommand {
    const char* name;
    SubcommandFn run;
    const char* usage;  // lines for --help, each starting "varnel-cli <name>"
};

// Registers at static initialisation, one object per subcommand in its file:
//   static const RegisterSubcommand reg{"terminals", RunTerminals, "varnel-cli terminals [--json]\n"};
struct RegisterSubcommand {
    RegisterSubcommand(const char* name, SubcommandFn run, const char* usage);
};

// nullptr when `name` is no subcommand.
const Subcommand* FindSubcommand(const std::string& name);

// In name order.
std::vector<Subcommand> AllSubcommands();

}  // namespace varnel::cli

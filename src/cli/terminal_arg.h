#pragma once
// The T of the subcommands: a terminal's ID or its exact mName, or chosen
// outright with --id N or --name TEXT.
#include <optional>
#include <string>
#include <vector>

#include "terminals/terminal_table.h"

namespace varnel::cli {

// Thrown where a subcommand must end at once with `status` (its reason is
// on stderr already); main catches it.
struct ExitWith {
    int status;
};

// Rewrites `words` (the arguments after subcommand `sub`) so that a terminal
// chosen with --id N, or --name TEXT where the subcommand has no --name of its
// own (info, command, users without add, events, workcodes, terminal delete),
// stands where the subcommand reads T. Other subcommands' words stay as
// they are.
void TakeTerminalChoice(const std::string& sub, std::vector<std::string>& words);

// The one row `t` names. When it names none, or several rows share the
// name, says so on stderr for subcommand `sub` and returns nullopt (the
// caller exits with status 1). A T that is one terminal's ID and another's
// name is refused as ambiguous, naming both: ExitWith{2}.
std::optional<TerminalRecord> ResolveTerminal(const std::string& sub, const TerminalTable& table,
                                              const std::string& t);

}  // namespace varnel::cli

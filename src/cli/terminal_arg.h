#pragma once
// The T of the subcommands: a terminal's ID or its exact mName.
#include <optional>
#include <string>

#include "terminals/terminal_table.h"

namespace varnel::cli {

// The one row `t` names. When it names none, or several rows share the
// name, says so on stderr for subcommand `sub` and returns nullopt (the
// caller exits with status 1).
std::optional<TerminalRecord> ResolveTerminal(const std::string& sub, const TerminalTable& table,
                                              const std::string& t);

}  // namespace varnel::cli

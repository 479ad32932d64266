#pragma once
// Secrets given to varnel-cli as "-": read from standard input, so that
// they never appear in the process list or the shell's history.
#include <optional>
#include <string>

namespace varnel::cli {

// On a terminal: `prompt` on stderr and one line typed without echo. Else
// the first line of standard input. The line ends at "\n" (a "\r" before it
// is dropped). nullopt when nothing could be read.
std::optional<std::string> ReadSecretLine(const char* prompt);

}  // namespace varnel::cli

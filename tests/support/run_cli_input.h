#pragma once
#include <string>
#include <vector>

#include "support/run_cli.h"

namespace varnel::test {

// As RunVarnelCli, with `input` as everything varnel-cli reads on stdin
// (a file, not a terminal).
CliResult RunVarnelCliWithInput(const std::string& home, std::vector<std::string> args, const std::string& input);

}  // namespace varnel::test

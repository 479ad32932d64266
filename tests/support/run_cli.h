#pragma once
#include <string>
#include <vector>

namespace varnel::test {

struct CliResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out, err;
};

// Runs build/bin/varnel-cli with `args` and VARNEL_HOME set to `home`, with
// nobody at the keyboard (stdin is /dev/null) and its output captured.
CliResult RunVarnelCli(const std::string& home, std::vector<std::string> args);

}  // namespace varnel::test

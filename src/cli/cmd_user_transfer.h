#pragma once
// The employee-and-template words of `varnel-cli users`: pull, copy, restore.
#include <string>
#include <vector>

namespace varnel::cli {

// Whether the words after "users" are one of these forms.
bool IsUserTransfer(const std::vector<std::string>& words);
// Runs it; the exit status.
int RunUserTransfer(const std::vector<std::string>& words);

}  // namespace varnel::cli

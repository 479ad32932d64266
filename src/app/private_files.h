#pragma once
// The payroll punches, the log and the settings are their owner's alone:
// what the program creates is readable by its owner only. A file that exists
// keeps the mode its owner gave it, also when the program replaces it
// through a temporary file and a rename.
#include <sys/types.h>

#include <string>

namespace varnel {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

// Gives the open temporary `fd`, about to replace `target`, the mode
// `target` has now; a new target's temporary stays as it was opened
// (kPrivateFileMode).
void KeepModeForReplacing(int fd, const std::string& target);

}  // namespace varnel

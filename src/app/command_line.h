#pragma once
#include <string>
#include <string_view>

namespace varnel {

// The whole command line, joined with blanks and upper-cased. Words are
// found as substrings anywhere in it, so "/auto" and "x/AUTOy" both count.
void SetCommandLine(int argc, const char* const* argv);
void SetCommandLine(const std::string& line);
const std::string& CommandLine();

// `word` must be given upper-case.
bool CommandLineHas(std::string_view word);

inline bool IsAuto() { return CommandLineHas("/AUTO"); }
inline bool IsUsb() { return CommandLineHas("/USB"); }
inline bool IsTest() { return CommandLineHas("/TEST"); }
inline bool IsNoDel() { return CommandLineHas("/NODEL"); }
inline bool IsNoMsg() { return CommandLineHas("NOMSG"); }

}  // namespace varnel

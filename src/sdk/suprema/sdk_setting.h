#pragma once
#include <string>

namespace varnel::suprema {

// The value of key SupremaSdk in section [Config] of the INI file at
// `iniPath`, or "" when the file, the section or the key is missing. Section
// and key names match without regard to case, as the Windows profile
// functions match them; the value loses surrounding blanks and one pair of
// surrounding quotes.
std::string ConfiguredSupremaLibrary(const std::string& iniPath);

}  // namespace varnel::suprema

#pragma once
#include <string>

namespace varnel::suprema {

// The value of key SupremaSdk in section [Config] of the INI file at
// `iniPath`, or "" when the file, the section or the key is missing; read
// as cInifile reads every setting.
std::string ConfiguredSupremaLibrary(const std::string& iniPath);

}  // namespace varnel::suprema

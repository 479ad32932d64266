#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

// The seven keys of section [Config] of config.ini, read once at start-up.
struct Config {
    std::string Software;
    std::string FileFormat = "KORVAN";
    std::string FileName = "Records.dat";  // completed to a full path at start-up
    int16_t UserIDLen = 5;
    int16_t Projects = 0;
    std::string CardPrefix;
    std::string DefaultProfile;
};

// A decimal whole number in the 16-bit range, optionally signed, and
// nothing else; false leaves `out` alone.
bool ParseInt16(std::string_view text, int16_t& out);

// Program-wide configuration values.
Config& Cfg();

// A key of [Config] as config.ini holds it now (the start-up's file, else
// the one in the application folder); `fallback` when it is absent. For the
// settings read where they are used, beside the seven read at start-up.
std::string ConfigSetting(const std::string& key, const std::string& fallback = "");
// The same for a key of another section ([Database], [Push]).
std::string ConfigSectionSetting(const std::string& section, const std::string& key, const std::string& fallback = "");
// A whole number of [Config] (blanks around it, an optional sign, digits)
// within [min, max]; `fallback` when it is absent, no number or out of range.
long long ConfigWholeNumber(const std::string& key, long long min, long long max, long long fallback);

// Path of config.ini; start-up sets it to AppFolder() + "config.ini".
void SetConfigPath(const std::string& path);
const std::string& ConfigPath();

// The text a missing config.ini is created with (CR LF line ends).
std::string_view DefaultConfigText();

// Creates config.ini from the built-in default text when it is missing.
void CheckForINI();
// Reads [Config] into Cfg(). A config.ini that exists but cannot be read
// ends the program (message box, then ProgramEnd).
void ReadConfig();

}  // namespace varnel

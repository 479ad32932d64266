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

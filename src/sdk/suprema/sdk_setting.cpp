#include "sdk/suprema/sdk_setting.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace varnel::suprema {

namespace {
std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    auto b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const char* b) {
    const std::string bs(b);
    return a.size() == bs.size() && std::equal(a.begin(), a.end(), bs.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}
}  // namespace

std::string ConfiguredSupremaLibrary(const std::string& iniPath) {
    std::ifstream in(iniPath, std::ios::binary);
    std::string line;
    bool inConfig = false;
    bool first = true;
    while (std::getline(in, line)) {
        // An editor may have put a byte-order mark before the first section.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first = false;
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t.front() == '[') {
            auto close = t.find(']');
            inConfig = close != std::string::npos && SameName(Trim(t.substr(1, close - 1)), "Config");
            continue;
        }
        if (!inConfig) continue;
        auto eq = t.find('=');
        if (eq == std::string::npos || !SameName(Trim(t.substr(0, eq)), "SupremaSdk")) continue;
        std::string value = Trim(t.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

}  // namespace varnel::suprema

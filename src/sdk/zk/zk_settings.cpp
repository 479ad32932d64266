#include "sdk/zk/zk_settings.h"

#include <fstream>
#include <sstream>

#include "app/app_folder.h"
#include "sdk/zk/zk_protocol.h"

namespace varnel::zk {

namespace {

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// INI names compare without regard to case, as the Windows profile functions do.
bool SameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return i == a.size() && b[i] == '\0';
}

}  // namespace

void ParseTimeoutSettings(const std::string& iniText, int32_t& connectMs, int32_t& replyMs) {
    std::istringstream in(iniText);
    std::string line;
    bool inConfig = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            inConfig = close != std::string::npos && SameName(Trim(line.substr(1, close - 1)), "Config");
            continue;
        }
        if (!inConfig) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq));
        int32_t value = 0;
        if (!ParseInt32(Trim(line.substr(eq + 1)), value) || value < 1 || value > 600000) continue;
        if (SameName(key, "ZkConnectTimeoutMs")) connectMs = value;
        if (SameName(key, "ZkReplyTimeoutMs")) replyMs = value;
    }
}

void ReadTimeoutSettings(int32_t& connectMs, int32_t& replyMs) {
    std::ifstream file(AppFolder() + "config.ini", std::ios::binary);
    if (!file) return;
    std::ostringstream text;
    text << file.rdbuf();
    ParseTimeoutSettings(text.str(), connectMs, replyMs);
}

}  // namespace varnel::zk

#include "app/command_line.h"

#include <cctype>

namespace varnel {

namespace {
std::string g_line;
}

void SetCommandLine(const std::string& line) {
    g_line = line;
    for (char& c : g_line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void SetCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    SetCommandLine(line);
}

const std::string& CommandLine() { return g_line; }

bool CommandLineHas(std::string_view word) { return g_line.find(word) != std::string::npos; }

}  // namespace varnel

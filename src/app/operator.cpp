#include "app/operator.h"

#include <cstdio>

namespace varnel {

namespace {
ConsoleOperator g_console;
Operator* g_operator = nullptr;
}  // namespace

Operator& TheOperator() { return g_operator ? *g_operator : g_console; }

void SetOperator(Operator* op) { g_operator = op; }

void ConsoleOperator::StatusLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ConsoleOperator::Message(const MessageBoxSpec& box) {
    std::fprintf(stderr, "[%s] %s\n", box.title.c_str(), box.text.c_str());
    std::fflush(stderr);
}

bool ConsoleOperator::AskYesNo(const MessageBoxSpec& box) {
    // Nobody answers in a headless run: the safe answer is No.
    std::fprintf(stderr, "[%s] %s (No)\n", box.title.c_str(), box.text.c_str());
    return false;
}

std::optional<std::string> ConsoleOperator::Input(const std::string&, const std::string&, const std::string&) {
    return std::nullopt;
}

std::optional<std::string> ConsoleOperator::ChooseFile(const std::string&) { return std::nullopt; }

}  // namespace varnel

// varnel-cli technician: the technician's one-press set-up of a new terminal.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "jobs/tool_jobs.h"
#include "subcommand.h"

namespace varnel::cli {
namespace {

constexpr const char* kUsage =
    "varnel-cli technician ADDR[:PORT]                password: first line of stdin, or asked on a tty without echo\n";

// The password: typed on the terminal without echo, or the first line of
// stdin. Never taken from the command line, where other users could see it.
bool ReadPassword(std::string& password) {
    if (::isatty(STDIN_FILENO)) {
        std::fputs("Technician password: ", stderr);
        std::fflush(stderr);
        termios old{};
        const bool haveTerm = ::tcgetattr(STDIN_FILENO, &old) == 0;
        if (haveTerm) {
            termios quiet = old;
            quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
        const bool got = static_cast<bool>(std::getline(std::cin, password));
        if (haveTerm) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fputc('\n', stderr);
        return got;
    }
    if (!std::getline(std::cin, password)) return false;
    // A line ending written by Windows tools is not part of the password;
    // blanks are.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

int RunTechnician(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::fprintf(stderr, "usage: %s", kUsage);
        return 2;
    }
    std::string password;
    if (!ReadPassword(password) || !TechnicianPasswordMatches(password)) {
        std::fprintf(stderr, "varnel-cli: wrong technician password\n");
        return 1;
    }
    const TechnicianResult r = RunTechnicianSetup(args[0], [](const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    });
    if (!r.connected) {
        std::fprintf(stderr, "varnel-cli: cannot connect to %s\n", args[0].c_str());
        return 1;
    }
    if (!r.Ok()) {
        std::fprintf(stderr, "varnel-cli: %d step(s) refused by the terminal\n", r.failedSteps);
        return 1;
    }
    return 0;
}

const RegisterSubcommand reg{"technician", RunTechnician, kUsage};

}  // namespace
}  // namespace varnel::cli

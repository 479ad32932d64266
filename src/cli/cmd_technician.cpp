// varnel-cli technician: the technician's one-press set-up of a new terminal.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli_args.h"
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
    std::string error;
    const auto parsed = Args::Parse(args, {}, {}, error);
    if (!parsed) return UsageError("technician", error + " (the password is read from stdin, never from the command line)");
    if (parsed->Positional().size() != 1 || parsed->Positional()[0].empty())
        return UsageError("technician", "one address is required");
    const std::string address = parsed->Positional()[0];
    std::string password;
    if (!ReadPassword(password) || !TechnicianPasswordMatches(password))
        return Failure("technician", "wrong technician password");
    const TechnicianResult r = RunTechnicianSetup(address, [](const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    });
    if (!r.connected) return Failure("technician", "cannot connect to " + address);
    if (!r.Ok()) return Failure("technician", std::to_string(r.failedSteps) + " step(s) refused by the terminal");
    return 0;
}

const RegisterSubcommand reg{"technician", RunTechnician, kUsage};

}  // namespace
}  // namespace varnel::cli

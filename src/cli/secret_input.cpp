#include "secret_input.h"

#include <cstdio>

#include <termios.h>
#include <unistd.h>

namespace varnel::cli {

std::optional<std::string> ReadSecretLine(const char* prompt) {
    const bool tty = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    bool restore = false;
    if (tty) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            restore = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    // Byte by byte, so that nothing after the line is taken from stdin.
    std::string line;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n <= 0 || c == '\n') {
            any = any || n > 0;
            break;
        }
        any = true;
        if (line.size() < 4096) line.push_back(c);
    }
    if (restore) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (tty) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace varnel::cli

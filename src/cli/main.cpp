// varnel-cli: the program's start-up and unattended jobs, with no window.
#include <cstdio>
#include <cstring>
#include <exception>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "app/command_line.h"
#include "app/errors.h"

using namespace varnel;

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("usage: varnel-cli [/AUTO] [/USB [FILE]] [/TEST] [/NODEL] [NOMSG]");
            return 0;
        }
    }
    SetCommandLine(argc, argv);
    try {
        WriteLog("*****הפעלת התוכנה*****");
    } catch (const ProgramEnd& e) {
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnel-cli: %s\n", e.what());
        return 1;
    }
    return 0;
}

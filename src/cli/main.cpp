// varnel-cli: the program's start-up and unattended jobs, with no window.
#include <cstdio>
#include <cstring>
#include <exception>

#include "app/activity_log.h"
#include "app/command_line.h"
#include "app/errors.h"
#include "app/startup.h"
#include "records/usb_import.h"

using namespace varnel;

namespace {

constexpr const char* kUsage =
    "usage: varnel-cli [/AUTO] [/USB [FILE]] [/TEST] [/NODEL] [NOMSG]\n"
    "\n"
    "Runs the start-up of Varnel without a window: makes the application folder\n"
    "the current directory, creates config.ini there when it is missing, reads\n"
    "it, loads Projects.ini when config.ini asks for project translation\n"
    "(Projects=2), and logs the start in log.txt.\n"
    "\n"
    "The application folder is $VARNEL_HOME when set, else the folder of this\n"
    "program.\n"
    "\n"
    "Command-line words, matched anywhere in the command line, in any case:\n"
    "  /AUTO    download from every active terminal, then end\n"
    "  /USB     import a terminal's USB attendance file (FILE), then end\n"
    "  /TEST    trace each downloaded record in log.txt\n"
    "  /NODEL   keep the records on ZK terminals after downloading\n"
    "  NOMSG    no message boxes during the USB import\n"
    "\n"
    "Exit status: 0 normal end, 1 the program ended on an error it reported\n"
    "(the message is on stderr), 2 usage error.\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // The command-line words are plain words; an option of ours is not one of them.
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "varnel-cli: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    SetCommandLine(argc, argv);
    const bool usbJob = IsUsb() && !IsAuto();
    if (usbJob && !UsbFileArgument(argc, argv)) {
        std::fprintf(stderr, "varnel-cli: /USB needs the file to import\n%s", kUsage);
        return 2;
    }
    try {
        RunStartupSteps();
        WriteLog("*****הפעלת התוכנה*****");
        if (usbJob) return RunUsbCommand(argc, argv);
    } catch (const ProgramEnd&) {
        return 1;  // its message has been shown already
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnel-cli: %s\n", e.what());
        return 1;
    }
    return 0;
}

// varnel-cli: the program's start-up and unattended jobs, with no window.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "app/file_size_limit.h"
#include "app/command_line.h"
#include "app/errors.h"
#include "app/run_stop.h"
#include "jobs/startup.h"
#include "jobs/unattended.h"
#include "records/usb_import.h"
#include "subcommand.h"
#include "terminal_arg.h"
#include "terminals/terminal_db.h"

using namespace varnel;

namespace {

constexpr const char* kUsage =
    "usage: varnel-cli [/AUTO] [/USB [FILE]] [/TEST] [/NODEL] [NOMSG]\n"
    "\n"
    "Runs the start-up of Varnel without a window: opens the terminal database\n"
    "(DB.sqlite, created empty when missing, or the shared PostgreSQL server\n"
    "that [Database] Url of config.ini or VARNEL_DATABASE_URL names; the\n"
    "password comes from ~/.pgpass, never config.ini) and loads the terminal\n"
    "list (only the terminals of the sites [Database] Site lists, separated by\n"
    "commas, when it lists any), makes\n"
    "the application folder the current directory, creates config.ini there\n"
    "when it is missing, reads it, loads Projects.ini when config.ini asks for\n"
    "project translation (Projects=2), and logs the start in log.txt. Then:\n"
    "  with /AUTO  checks every terminal and downloads from each active one into\n"
    "              the records file (config.ini FileName), with a backup copy in\n"
    "              backup/ after each terminal, clears ZK terminals, prints a\n"
    "              one-line summary, and ends\n"
    "              (up to TerminalsAtOnce of config.ini, default 16, ZK terminals\n"
    "              are connected and read at once, ahead of their turn; all else\n"
    "              happens in list order, as with TerminalsAtOnce=1)\n"
    "              With a shared server each terminal is leased before it is\n"
    "              connected; one another PC holds is passed over, its status\n"
    "              line naming that PC\n"
    "  with /USB   imports a terminal's USB attendance file (FILE), then ends\n"
    "  otherwise   prints the terminal list (tab-separated) and ends\n"
    "Every punch taken is remembered in the punch ledger Punches.sqlite in the\n"
    "application folder, by its identity (terminal serial or device id,\n"
    "enrollment, time to the second, state, verify, work code); a punch the\n"
    "ledger knows is not written again (a /NODEL run, a USB file of a terminal\n"
    "also downloaded, a clear whose answer was lost), and the run says how many\n"
    "it passed over. config.ini [Config]:\n"
    "  SkipKnownPunches=0  write every punch that comes, as before the ledger\n"
    "                      (default 1)\n"
    "  LedgerDays=N        forget identities taken more than N days ago\n"
    "                      (default 400; at most once a day, at a run's end)\n"
    "Status lines go to stdout as they happen; message boxes go to stderr and\n"
    "log.txt, and nothing waits for an answer.\n"
    "\n"
    VARNEL_APP_FOLDER_RULE
    "\n"
    "Command-line words, matched anywhere in the command line, in any case:\n"
    "  /AUTO    download from every active terminal, then end\n"
    "  /USB     import a terminal's USB attendance file (FILE), then end\n"
    "  /TEST    trace each downloaded ZK record in log.txt\n"
    "  /NODEL   keep the records on ZK terminals after downloading (the next\n"
    "           run writes only the punches made since, see SkipKnownPunches)\n"
    "  NOMSG    no message boxes during the USB import\n"
    "\n"
    "Exit status:\n"
    "  0  normal end; under /AUTO every active terminal was downloaded (an empty\n"
    "     terminal, or none to download, counts as downloaded)\n"
    "  1  the program ended on an error it reported (the message is on stderr):\n"
    "     the database or configuration could not be used (a shared server\n"
    "     that cannot be reached, or is lost during a run), a record could not\n"
    "     be formatted, or under /AUTO any terminal could not be connected or\n"
    "     read, or the records file or its backup could not be opened, written\n"
    "     or synced to disk (the run then stops; the lines of a terminal not yet\n"
    "     cleared are taken back out of the file), a backup copy could not be\n"
    "     made (the lines are in the records file), the punch ledger could not be\n"
    "     used (nothing was written or cleared), a clear was refused or not\n"
    "     confirmed (the lines stay: the ledger keeps them from coming again),\n"
    "     or another download or import held the application folder\n"
    "     for longer than RunLockWaitSeconds of config.ini (default 300), or\n"
    "     the run was stopped\n"
    "  2  usage error\n"
    "\n"
    "Under /AUTO the first SIGINT or SIGTERM stops the run after the terminal in\n"
    "hand; terminals not yet handled keep their punches. A second one ends the\n"
    "program at once.\n"
    "\n"
    "--version prints the program's version.\n";

// The first interrupt or termination ends the run after the terminal in
// hand (its lines and its clear stay whole); a second one ends at once.
void StopAfterTerminalInHand(int sig) {
    RequestStop();
    std::signal(sig, SIG_DFL);
}

void PrintUsage(FILE* out) {
    std::fputs(kUsage, out);
    const auto subs = cli::AllSubcommands();
    if (subs.empty()) return;
    std::fputs("\nSubcommands (when the first argument is one of these words, the words\n"
               "above are not looked for; T is a terminal's ID or its exact name):\n",
               out);
    for (const auto& s : subs) std::fputs(s.usage, out);
}

}  // namespace

int main(int argc, char** argv) {
    ReportFileSizeLimitInsteadOfDying();
    if (argc > 1) {
        if (const cli::Subcommand* sub = cli::FindSubcommand(argv[1])) {
            std::vector<std::string> words(argv + 2, argv + argc);
            cli::TakeTerminalChoice(argv[1], words);
            // Whatever a subcommand did not catch (a database that cannot be
            // read, a file that cannot be written) ends it with its reason
            // and status 1, never with an abort.
            try {
                return sub->run(words);
            } catch (const cli::ExitWith& e) {
                return e.status;
            } catch (const ProgramEnd&) {
                return 1;  // its message has been shown already
            } catch (const std::exception& e) {
                std::fprintf(stderr, "varnel-cli %s: %s\n", argv[1], e.what());
                return 1;
            }
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("varnel-cli %s\n", VARNEL_VERSION);
            return 0;
        }
        // The command-line words are plain words; an option of ours is not one of them.
        if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "varnel-cli: unknown option %s\n", argv[i]);
            PrintUsage(stderr);
            return 2;
        }
    }
    SetCommandLine(argc, argv);
    const bool usbJob = IsUsb() && !IsAuto();
    const auto usbFile = UsbFileArgument(argc, argv);
    if (usbJob && !usbFile) {
        std::fprintf(stderr, "varnel-cli: /USB needs the file to import\n");
        PrintUsage(stderr);
        return 2;
    }
    // A relative FILE is where the user typed it: taken before start-up
    // moves into the application folder.
    std::vector<std::string> args(argv, argv + argc);
    if (usbJob && !usbFile->empty() && usbFile->front() != '/') {
        char here[4096];
        if (::getcwd(here, sizeof here)) {
            for (auto& a : args)
                if (a == *usbFile) a = std::string(here) + "/" + a;
        }
    }
    std::vector<const char*> usbArgv;
    for (const auto& a : args) usbArgv.push_back(a.c_str());
    // Nobody waits at the screen: message boxes go to stderr and log.txt.
    UnattendedOperator unattended;
    SetOperator(&unattended);
    int status = 0;
    try {
        LoadTerminalsAtStartup();
        RunStartupSteps();
        WriteLog("*****הפעלת התוכנה*****");
        if (IsAuto()) {
            std::signal(SIGINT, StopAfterTerminalInHand);
            std::signal(SIGTERM, StopAfterTerminalInHand);
            status = RunAutoDownload();
        } else if (usbJob) {
            status = RunUsbCommand(argc, usbArgv.data());
            CloseTerminalDb();
        } else {
            status = PrintTerminalList();
        }
    } catch (const ProgramEnd&) {
        status = 1;  // its message has been shown already
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnel-cli: %s\n", e.what());
        status = 1;
    }
    CloseTerminalDb();
    SetOperator(nullptr);
    return status;
}

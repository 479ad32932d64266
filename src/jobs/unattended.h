#pragma once
// The terminal side of the start-up that varnel-cli runs with no window: the
// list loaded from the database before the configuration steps, then the job
// the command line asks for. Status lines go out as they happen.
#include <string>

#include "app/operator.h"

namespace varnel {

// Start-up step 2: OpenTerminalDb, SetupListColumns, LoadTerminalList on the
// program's list (the first row becomes the current terminal). The database
// stays open until CloseTerminalDb.
void LoadTerminalsAtStartup();

// "/AUTO": checks every row, runs the download, closes the database, prints
// a one-line summary on stdout. Returns the exit status: 0 when every taken
// terminal was downloaded, 1 when any could not be connected or read or the
// run ended on a file error. Throws ProgramEnd as the run does.
int RunAutoDownload();

// No job word: closes the database and prints the list, one tab-separated
// line per row under a line of column headers. Returns 0.
int PrintTerminalList();

// varnel-cli's operator: like the console one, and every message box text
// also goes to log.txt, since nobody reads a box at night. Nothing waits.
class UnattendedOperator : public ConsoleOperator {
public:
    void Message(const MessageBoxSpec& box) override;
    bool AskYesNo(const MessageBoxSpec& box) override;
};

}  // namespace varnel

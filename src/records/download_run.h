#pragma once
// The download run: every checked, active terminal of the list in turn,
// every record into the records file, a backup copy after each terminal, and
// the ZK terminal cleared only once its records are durably on disk.
#include <string>

#include "terminals/terminal_list.h"

namespace varnel {

// What a run did, for the unattended summary and its exit status.
struct DownloadSummary {
    int taken = 0;           // checked, active rows of a known family
    int downloaded = 0;      // of those, read whole (an empty terminal counts)
    int failed = 0;          // of those, not connected or not read
    long records = 0;        // lines handed to the formatter, all terminals
    long skipped = 0;        // punches the ledger already held: not written again
    int backupsFailed = 0;   // backup copies that could not be made (the lines are in the file)
    bool endedEarly = false; // a file error ended the run before its last row
    bool stopped = false;    // the operator stopped it; rows after the one in hand untouched
    int leftDisabled = 0;    // ZK terminals that refused to come back into service after their clear
    int heldElsewhere = 0;   // of those taken, passed over: another PC held their lease
    std::string error;       // why it ended early, in plain words
};

// The body of the download button. Throws ProgramEnd where the program must
// end at once (a record that cannot be formatted, after its two messages).
DownloadSummary cmdDownloadRecords_Click(TerminalList& list = DevicesList());

}  // namespace varnel

#pragma once
// The two imports of a terminal's USB attendance file into the records file:
// the USB import proper ("טען קובץ USB", and "/USB" at start-up), which
// remembers per terminal the last line it took and imports only what came
// after it, and the plain import ("טען קובץ יצוא"), which takes the whole
// file every time in one of three layouts.
//
// Both take the chosen file's path: the desktop window passes the file from
// its open-file dialog, varnel-cli the file named on its command line. They
// report through ShowStatus and TheOperator() and need Cfg() read.
#include <optional>
#include <string>

namespace varnel {

// Filter of the open-file dialog both menu items show.
inline constexpr const char* kUsbFileFilter = "DAT (*.dat) | *.dat";

enum class ImportOutcome {
    Cancelled,  // no file chosen: nothing done
    Ignored,    // the path does not hold "attlog": nothing done, nothing said
    Done,       // ran to its closing status line
    Failed,     // stopped after reporting why
};

struct ImportResult {
    ImportOutcome outcome = ImportOutcome::Cancelled;
    long count = 0;  // records taken from the file (for Done)
};

// The USB import of `chosenFile`. Throws ProgramEnd only where the record
// formatter ends the program; every other failure is reported to the
// operator and comes back as Failed.
ImportResult UsbImport(const std::string& chosenFile);
// Asks the operator for the file first; cancel is Cancelled.
ImportResult UsbImport();

// The plain import of `chosenFile`. Its punches go through the punch
// ledger under the key a USB import of the same terminal uses: one already
// taken (by either import or a download) is not written again unless
// SkipKnownPunches is 0. Apart from a records file it cannot open or write,
// or a ledger it cannot use, which it reports with a status line (and
// Failed, nothing written), it passes over whatever fails; `count` is the
// lines written plus those of a layout it does not know.
ImportResult PlainImport(const std::string& chosenFile);
ImportResult PlainImport();

// varnel-cli's "/USB FILE" job: FILE is the first argument after "/USB" that
// is not one of the command-line words. Returns the exit status: 0 done or
// ignored, 1 the import failed (already reported), 2 no file given (usage
// printed on stderr). ProgramEnd passes through to the caller.
int RunUsbCommand(int argc, const char* const* argv);

// The file argument RunUsbCommand would import, if any.
std::optional<std::string> UsbFileArgument(int argc, const char* const* argv);

}  // namespace varnel

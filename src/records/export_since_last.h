#pragma once
// Payroll's own file of the whole organisation: `export --since-last NAME`
// appends to a file every punch of the ledger (or of some terminals) that no
// earlier export under NAME wrote, exactly once.
//
// What NAME has written is kept beside the ledger (on the server when one is
// set), as the ledger batches and terminal keys it took. It is advanced only
// after the file is durably on disk; before the file is touched its length is
// noted, so an export that ended between the two (a crash, the server lost)
// is found by the next one, which cuts the file back to that length and
// writes those punches again: once in the file either way.
#include <cstddef>
#include <string>
#include <vector>

namespace varnel {

struct SinceLastResult {
    size_t written = 0;    // punches appended now
    bool repaired = false; // an earlier unfinished export was cut back first
};

// Appends, in `format` (one of the fifteen; NEXAL+ROMIT's second lines to
// `file` + ".TANEXAL.txt"), the punches of `keys` (every punch when empty)
// not yet exported under `name`. Throws ProcessingError (DbError among
// them) when it cannot; the next export then puts things right.
SinceLastResult ExportSinceLast(const std::string& name, const std::string& format,
                                const std::vector<std::string>& keys, const std::string& file);

}  // namespace varnel

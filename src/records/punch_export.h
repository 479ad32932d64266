#pragma once
// What the punch ledger holds, for people: the `punches` list and the
// `export` of a span of punches as record lines of any format (how payroll
// gets last month again, or in another format).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ledger/punch.h"
#include "terminals/terminal_table.h"

namespace varnel {

// A day "DD/MM/YYYY" as the ledger counts time: its first second (or, with
// `endOfDay`, its last). nullopt when it is no such day.
std::optional<int64_t> DaySeconds(const std::string& ddmmyyyy, bool endOfDay);

// "YYYY-MM-DD HH:MM:SS" of a ledger time.
std::string TimeText(int64_t seconds);

// The keys the ledger may know terminal row `t` by: those the download run
// noted for its name and machine number, its USB machine number and its row ID.
std::vector<std::string> KeysOfTerminal(const TerminalRecord& t);

// The ledger's punches in [from, to] of `keys` (all when empty), oldest
// first. An application folder without a ledger has none. Throws DbError.
std::vector<Punch> LedgerPunches(std::optional<int64_t> from, std::optional<int64_t> to,
                                 const std::vector<std::string>& keys);

// Writes the lines of `punches` in `format` (one of the fifteen, with the
// project translation Cfg().Projects asks for) to `file`, whole or not at
// all: a temporary file beside it, synced, then renamed over it. NEXAL+ROMIT's
// second lines go to `file` + ".TANEXAL.txt" the same way. Throws
// ProcessingError (nothing left behind) or ProgramEnd as the formatter does.
void ExportPunches(const std::string& format, const std::vector<Punch>& punches, const std::string& file);

}  // namespace varnel

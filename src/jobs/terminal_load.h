#pragma once
// Loading the terminal list the way every start-up and window does it: the
// rows from the database, then the first row as the current terminal.
#include "terminals/terminal_list.h"

namespace varnel {

// LoadTerminalList, then SelectTerminalRow on the first row when there is one.
// Throws as LoadTerminalList does.
void LoadTerminals(TerminalList& list);

}  // namespace varnel

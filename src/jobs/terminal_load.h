#pragma once
// Loading the terminal list the way every start-up and window does it: the
// rows from the database, then the first row as the current terminal.
#include "terminals/terminal_list.h"

namespace varnel {

// LoadTerminalList, then SelectTerminalRow on the first row when there is one.
// Throws as LoadTerminalList does.
void LoadTerminals(TerminalList& list);

// The push terminals' rows of `list`: the records cell shows when each last
// called the receiver ("YYYY-MM-DD HH:MM:SS", empty when never), the icon is
// "connect" when that was within three of its poll intervals of `now`, else
// "disconnect". Rows of other connection types are left alone; a database
// that cannot be read leaves the rows as they are (and says so in log.txt).
void ShowPushContacts(TerminalList& list, long long now);

}  // namespace varnel

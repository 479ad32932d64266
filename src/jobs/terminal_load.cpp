#include "jobs/terminal_load.h"

#include "sdk/session.h"
#include "terminals/terminal_db.h"

namespace varnel {

void LoadTerminals(TerminalList& list) {
    LoadTerminalList(list);
    if (!list.Empty()) SelectTerminalRow(list.Row(0));
}

}  // namespace varnel

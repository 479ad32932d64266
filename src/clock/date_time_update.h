#pragma once
// Sets the clock of every checked, active terminal of the list to the PC's
// date and time, through each terminal's own family.
#include <functional>

#include "terminals/terminal_list.h"

namespace varnel {

struct DateTimeSummary {
    int selected = 0;  // checked, active rows
    int failed = 0;    // of those, not connected or not set
    bool stopped = false;  // the operator stopped it; later rows untouched
};

// `setDownloadEnabled` stands for the main window's Download button, which
// the update disables while it runs; empty when there is no window.
DateTimeSummary DateTimeUpdate(TerminalList& list = DevicesList(),
                               const std::function<void(bool)>& setDownloadEnabled = {});

}  // namespace varnel

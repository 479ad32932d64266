#include "clock/date_time_update.h"

#include "clock/local_seconds.h"

#include "app/activity_log.h"
#include "app/operator.h"
#include "app/run_stop.h"
#include "sdk/session.h"
#include "sdk/suprema/bs_sdk.h"
#include "sdk/zk/zk_client.h"

namespace varnel {

DateTimeSummary DateTimeUpdate(TerminalList& list, const std::function<void(bool)>& setDownloadEnabled) {
    // The button comes back however the update ends.
    struct ButtonLock {
        const std::function<void(bool)>& set;
        explicit ButtonLock(const std::function<void(bool)>& s) : set(s) {
            if (set) set(false);
        }
        ~ButtonLock() {
            if (set) set(true);
        }
    } lock(setDownloadEnabled);
    DateTimeSummary summary;
    ClearStopRequest();
    for (size_t i = 0; i < list.Size(); ++i) {
        if (StopRequested()) {
            summary.stopped = true;
            ShowStatus("עדכון תאריך/שעה הופסק לבקשת המשתמש");
            return summary;
        }
        const TerminalRow row = list.Row(i);
        SelectTerminalRow(row);
        if (!row.checked || ReadWholeNumber(row.Text(kColActive)) != 1) continue;
        ++summary.selected;
        if (!TRconnect()) {
            ++summary.failed;
            continue;
        }
        const CurrentTerminal& c = Current();
        bool ok = false;
        if (c.family == 0) {
            ok = zk::ZKS().zkSetClockFromPC(c.MachineNumber());
        } else if (c.family == 1) {
            auto& conn = suprema::Suprema();
            conn.lastResult = suprema::Bs().BS_SetTime(conn.handle, SupremaLocalSeconds(std::time(nullptr)));
            ok = conn.lastResult == 0;
        }
        if (ok) {
            ShowStatus("עדכון שעה בשעון '" + c.name + "' הצליח");
            list.SetIcon(i, kIconOk);
            TheOperator().Yield();
        } else {
            ShowStatus("עדכון שעה בשעון '" + c.name + "' לא הצליח");
            list.SetIcon(i, kIconBad);
            ++summary.failed;
        }
    }
    ShowStatus(summary.selected > 0 ? "הסתיים עדכון תאריך/שעה בשעונים" : "לא נבחרו שעונים לעדכון");
    return summary;
}

}  // namespace varnel

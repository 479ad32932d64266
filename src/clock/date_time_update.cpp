#include "clock/date_time_update.h"

#include <vector>

#include "clock/local_seconds.h"

#include "app/activity_log.h"
#include "app/fleet_setting.h"
#include "app/operator.h"
#include "app/run_stop.h"
#include "sdk/read_ahead.h"
#include "sdk/session.h"
#include "sdk/suprema/bs_sdk.h"
#include "sdk/zk/zk_client.h"
#include "terminals/push_store.h"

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
    auto taken = [](const TerminalRow& row) {
        return row.checked && ReadWholeNumber(row.Text(kColActive)) == 1;
    };
    // ZK terminals are connected ahead of their turn, as many at once as the
    // setting allows; each clock is set, and reported, in list order here.
    // The walk below copies every row into the current terminal; a family
    // that does not read as a number stays as the row before left it.
    std::vector<CurrentTerminal> zkTerminals;
    CurrentTerminal walk = Current();
    for (size_t i = 0; i < list.Size(); ++i) {
        const TerminalRow row = list.Row(i);
        ApplyTerminalRow(walk, row);
        if (taken(row) && walk.family == 0 && walk.connectionType != kConnPush) zkTerminals.push_back(walk);
    }
    const ZkTimeouts timeouts = ReadZkTimeouts();
    std::vector<ZkAhead> ahead(zkTerminals.size());
    ReadAhead connector(zkTerminals.size(), TerminalsAtOnce(),
                        [&](size_t k) {
                            ahead[k] = OpenZkAhead(zkTerminals[k], timeouts, false);
                            return size_t{0};
                        });
    size_t nextZk = 0;
    for (size_t i = 0; i < list.Size(); ++i) {
        if (StopRequested()) {
            connector.Stop();
            summary.stopped = true;
            ShowStatus("עדכון תאריך/שעה הופסק לבקשת המשתמש");
            return summary;
        }
        const TerminalRow row = list.Row(i);
        SelectTerminalRow(row);
        if (!taken(row)) continue;
        ++summary.selected;
        CurrentTerminal& c = Current();
        if (c.connectionType == kConnPush) {
            // Its clock is set when it next asks for commands.
            if (QueuePushClock(c.ip)) {
                ShowStatus("עדכון שעה בשעון '" + c.name + "' הצליח");
                list.SetIcon(i, kIconOk);
            } else {
                ShowStatus("עדכון שעה בשעון '" + c.name + "' לא הצליח");
                list.SetIcon(i, kIconBad);
                ++summary.failed;
            }
            continue;
        }
        bool connected = false;
        ZkAhead* zk = nullptr;
        if (c.family == 0) {
            const size_t k = nextZk++;
            ShowConnecting(c);
            connector.Wait(k);
            zk = &ahead[k];
            connected = ReportZkConnected(c, zk->open, zk->openError, zk->tft);
        } else {
            connected = TRconnect();
        }
        if (!connected) {
            ++summary.failed;
            continue;
        }
        bool ok = false;
        if (c.family == 0) {
            ok = zk->client->zkSetClockFromPC(c.MachineNumber());
        } else if (c.family == 1) {
            auto& conn = suprema::Suprema();
            conn.lastResult = suprema::Bs().BS_SetTime(conn.handle, SupremaLocalSeconds(std::time(nullptr)));
            ok = conn.lastResult == 0;
        }
        if (zk) *zk = ZkAhead();  // its session is done with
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

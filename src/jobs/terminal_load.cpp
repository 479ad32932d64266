#include "jobs/terminal_load.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "app/errors.h"
#include "terminals/push_store.h"

#include "sdk/session.h"
#include "terminals/terminal_db.h"

namespace varnel {

void LoadTerminals(TerminalList& list) {
    LoadTerminalList(list);
    ShowPushContacts(list, static_cast<long long>(std::time(nullptr)));
    if (!list.Empty()) SelectTerminalRow(list.Row(0));
}

void ShowPushContacts(TerminalList& list, long long now) {
    bool any = false;
    for (size_t i = 0; i < list.Size() && !any; ++i) any = list.Row(i).Text(kColConnection) == kConnPush;
    if (!any) return;
    std::map<std::string, push::SeenTerminal> seen;
    try {
        push::PushStore store(AppFolder());
        for (auto& s : store.Seen()) seen[s.serial] = s;
    } catch (const ProcessingError& e) {
        WriteLog(std::string("Last contact of the push terminals not shown: ") + e.what());
        return;
    }
    for (size_t i = 0; i < list.Size(); ++i) {
        TerminalRow row = list.Row(i);
        if (row.Text(kColConnection) != kConnPush) continue;
        // The row shows the serial number where an address would be.
        const auto it = seen.find(row.Text(kColIp));
        std::string when;
        bool recent = false;
        if (it != seen.end() && it->second.lastSeen > 0) {
            const std::time_t t = static_cast<std::time_t>(it->second.lastSeen);
            std::tm local{};
            ::localtime_r(&t, &local);
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
            when = text;
            recent = now - it->second.lastSeen <= 3LL * std::max(1, it->second.delay);
        }
        if (row.cells[kColRecords] != when) {
            row.cells[kColRecords] = when;
            list.ReplaceRow(i, row);
        }
        const char* icon = recent ? kIconPushSeen : kIconPushUnseen;
        if (row.icon != icon) list.SetIcon(i, icon);
    }
}

}  // namespace varnel

// The terminal operations and start-up steps the window starts. Held back
// until the terminal libraries and the configuration land.
#include "core_bridge.h"

#include "app/activity_log.h"

namespace varnel::gui::bridge {

void PrepareConfiguration() {}
void InitSuprema() {}

bool TRconnect() { return false; }
void Disconnect() {}
void DeleteTerminalRecords() {}
void DownloadRun() { ShowStatus("לא נבחרו שעונים להורדת נתונים"); }
void DateTimeUpdate(const std::function<void(bool)>& enableDownload) {
    enableDownload(false);
    ShowStatus("לא נבחרו שעונים לעדכון");
    enableDownload(true);
}
void UsbImport(const std::string&) {}
void PlainImport(const std::string&) {}

}  // namespace varnel::gui::bridge

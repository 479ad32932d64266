// The terminal operations and start-up steps the window starts.
#include "app/run_stop.h"
#include "jobs/startup.h"
#include "clock/date_time_update.h"
#include "core_bridge.h"
#include "records/download_run.h"
#include "records/usb_import.h"
#include "sdk/session.h"
#include "sdk/suprema/bs_sdk.h"
#include "terminals/terminal_list.h"

namespace varnel::gui::bridge {

void PrepareConfiguration() { RunStartupSteps(); }

// The result is not examined: a missing library is reported by the loader
// when a Suprema terminal is first contacted.
void InitSuprema() { suprema::Bs().BS_InitSDK(); }

bool TRconnect() { return varnel::TRconnect(); }
void Disconnect() { DisconnectTerminal(); }
void DeleteTerminalRecords() { varnel::DeleteTerminalRecords(); }
void DownloadRun() { cmdDownloadRecords_Click(DevicesList()); }
void DateTimeUpdate(const std::function<void(bool)>& enableDownload) {
    varnel::DateTimeUpdate(DevicesList(), enableDownload);
}
void RequestStop() { varnel::RequestStop(); }
void ClearStopRequest() { varnel::ClearStopRequest(); }
void UsbImport(const std::string& path) { varnel::UsbImport(path); }
void PlainImport(const std::string& path) { varnel::PlainImport(path); }

}  // namespace varnel::gui::bridge

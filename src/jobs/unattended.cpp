#include "jobs/unattended.h"

#include <cstdio>
#include <string>

#include "app/activity_log.h"
#include "app/errors.h"
#include "jobs/terminal_load.h"
#include "records/download_run.h"
#include "terminals/terminal_db.h"
#include "terminals/terminal_list.h"

namespace varnel {

void LoadTerminalsAtStartup() {
    OpenTerminalDb();
    SetupListColumns(DevicesList());
    LoadTerminals(DevicesList());
}

int RunAutoDownload() {
    TerminalList& list = DevicesList();
    list.SetAllChecked(true);
    DownloadSummary s;
    try {
        s = cmdDownloadRecords_Click(list);
    } catch (...) {
        CloseTerminalDb();
        throw;
    }
    CloseTerminalDb();
    std::string extra;
    if (s.skipped > 0) extra += ", " + std::to_string(s.skipped) + " already taken";
    if (s.heldElsewhere > 0) extra += ", " + std::to_string(s.heldElsewhere) + " held by another PC";
    if (s.backupsFailed > 0) extra += ", " + std::to_string(s.backupsFailed) + " backup copy(ies) failed";
    std::printf("varnel-cli: %d terminal(s) taken, %d downloaded, %d failed, %ld record(s)%s%s\n", s.taken,
                s.downloaded, s.failed, s.records, extra.c_str(),
                s.endedEarly ? ", run ended early" : s.stopped ? ", run stopped" : "");
    std::fflush(stdout);
    if (s.endedEarly) std::fprintf(stderr, "varnel-cli: %s\n", s.error.c_str());
    if (s.leftDisabled > 0) std::fprintf(stderr, "varnel-cli: %d terminal(s) refused to come back into service\n",
                     s.leftDisabled);
    // A backup copy that failed loses nothing, but someone should look.
    return (s.failed > 0 || s.backupsFailed > 0 || s.endedEarly || s.stopped || s.leftDisabled > 0) ? 1 : 0;
}

int PrintTerminalList() {
    CloseTerminalDb();
    const TerminalList& list = DevicesList();
    auto line = [](const auto& cells) {
        std::string out;
        for (size_t c = 0; c < cells.size(); ++c) {
            if (c) out += '\t';
            out += cells[c];
        }
        std::puts(out.c_str());
    };
    std::vector<std::string> headers;
    for (const auto& col : list.Columns()) headers.push_back(col.header);
    line(headers);
    for (const auto& row : list.Rows()) line(row.cells);
    std::fflush(stdout);
    return 0;
}

void UnattendedOperator::Message(const MessageBoxSpec& box) {
    ConsoleOperator::Message(box);
    try {
        WriteLog(box.text);
    } catch (const ProcessingError&) {
        // stderr has it; a log that cannot be written must not end the job here.
    }
}

bool UnattendedOperator::AskYesNo(const MessageBoxSpec& box) {
    bool answer = ConsoleOperator::AskYesNo(box);
    try {
        WriteLog(box.text);
    } catch (const ProcessingError&) {
    }
    return answer;
}

}  // namespace varnel

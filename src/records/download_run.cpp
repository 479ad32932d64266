#include "records/download_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "app/command_line.h"
#include "app/config.h"
#include "app/errors.h"
#include "app/operator.h"
#include "records/backup_copy.h"
#include "records/buffered_file.h"
#include "records/record_line.h"
#include "sdk/session.h"
#include "sdk/suprema/bs_sdk.h"
#include "sdk/zk/zk_client.h"

namespace varnel {

namespace {

constexpr const char* kSecondaryName = "TANEXAL.txt";
// A terminal cannot make us hold more than this many Suprema log records
// (48 MB); the largest terminals store about a million.
constexpr size_t kMaxSupremaRecords = 2'000'000;

// Writes the rest of a terminal's records out, syncs and closes the file;
// a file this run created needs its folder entry synced too.
void SyncAndClose(BufferedFile& file, bool created) {
    if (!file.IsOpen()) return;
    file.Sync();
    file.Close();
    if (created) SyncFolder(FolderOf(file.Path()));
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string Pad3(const std::string& machine) {
    return machine.size() >= 3 ? machine : std::string(3 - machine.size(), '0') + machine;
}

std::string Two(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// State of one run, kept where the error handling can see it.
struct Run {
    TerminalList& list;
    DownloadSummary summary;
    bool anyTaken = false;
    bool armed = false;
    std::string enrollment;  // of the record in hand
    long counter = 0;        // record counter of the terminal in hand
    BufferedFile records;
    BufferedFile secondary;
    bool recordsCreated = false;
    bool secondaryCreated = false;

    explicit Run(TerminalList& l) : list(l) {}

    RecordFiles Files() { return {&records, secondary.IsOpen() ? &secondary : nullptr}; }

    void OpenRecordFiles() {
        const std::string& path = Cfg().FileName;
        recordsCreated = !Exists(path);
        if (!records.OpenAppend(path)) FileError("open", path);
        WriteLog("Open " + path + " = SUCCESS");
        if (Cfg().FileFormat == "NEXAL+ROMIT") {
            const std::string second = AppFolder() + kSecondaryName;
            secondaryCreated = !Exists(second);
            if (!secondary.OpenAppend(second)) FileError("open", second);
            WriteLog(std::string("Open ") + kSecondaryName + " = SUCCESS");
        }
    }

    // Both files on disk and closed: only then may a terminal be cleared.
    void CloseRecordFiles() {
        SyncAndClose(records, recordsCreated);
        SyncAndClose(secondary, secondaryCreated);
    }

    void MakeBackups() {
        const std::string folder = AppFolder() + "backup";
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) FileError("create folder", folder);
        const std::string stamp = BackupStamp(static_cast<long long>(std::time(nullptr)));
        DurableCopy(Cfg().FileName, folder + "/" + stamp + ".txt");
        if (Cfg().FileFormat == "NEXAL+ROMIT")
            DurableCopy(AppFolder() + kSecondaryName, folder + "/TANEXAL_" + stamp + ".txt");
    }

    void Downloaded(long count) {
        ShowStatus("משעון '" + Current().name + "' הורדו " + std::to_string(count) + " רשומות");
        ++summary.downloaded;
        summary.records += count;
    }

    void RowDone(size_t row, int rows) {
        list.SetIcon(row, kIconOk);
        TheOperator().Progress(static_cast<int>(row) + 1, rows, summary.records);
        TheOperator().Yield();
    }

    void ZkTerminal(size_t row, int rows, const std::string& terminal);
    void SupremaTerminal(size_t row, int rows);
};

void Run::ZkTerminal(size_t row, int rows, const std::string& terminal) {
    auto& zk = zk::ZKS();
    const CurrentTerminal& c = Current();
    const int32_t machine = c.MachineNumber();
    if (!TRconnect()) {
        ++summary.failed;
        return;
    }
    // The client delivers a log only when it arrived whole; a failed read
    // writes nothing and clears nothing.
    if (!zk.zkReadAllPunches(machine)) {
        int32_t code = 0;
        zk.zkLastError(code);
        if (code == 0) {
            ShowStatus("אין רשומות חדשות להורדה בשעון '" + c.name + "'");
            ++summary.downloaded;
            list.SetIcon(row, kIconOk);
            TheOperator().Yield();
        } else {
            ShowStatus("שגיאה לא ידועה בהורדת רשומות משעון '" + c.name + "'");
            ++summary.failed;
        }
        return;
    }
    ShowStatus("מוריד רשומות. אנא המתן.....");
    armed = true;
    OpenRecordFiles();
    counter = 1;
    const bool trace = IsTest();
    const RecordFiles files = Files();
    const std::string mn = std::to_string(machine);
    int32_t verify = 0, state = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, work = 0;
    if (c.displayType == "TFT") {
        std::string enr;
        while (zk.zkNextPunchText(machine, enr, verify, state, year, month, day, hour, minute, second, work)) {
            enrollment = enr;
            if (trace)
                WriteLog("Reading record number " + std::to_string(counter) + ": MN=" + mn + ",EN=" + enr +
                         "D=" + std::to_string(day) + "-" + std::to_string(month) + "-" + std::to_string(year) +
                         ",T=" + std::to_string(hour) + ":" + std::to_string(minute) +
                         ",WC=" + std::to_string(work));
            WriteRecordLine(terminal, enr, state, std::to_string(year), std::to_string(month),
                            std::to_string(day), std::to_string(hour), std::to_string(minute),
                            std::to_string(second), std::to_string(work), files);
            ++counter;
        }
    } else if (c.displayType == "LCD") {
        int32_t enr = 0, reserved = 0;
        while (zk.zkNextPunch(machine, enr, verify, state, year, month, day, hour, minute, second, work, reserved)) {
            enrollment = std::to_string(enr);
            if (trace) {
                char when[64];
                std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                              second);
                WriteLog("Reading record number " + std::to_string(counter) + ": MN=" + mn + ",EN=" + enrollment +
                         ",TimeSTR=" + when);
            }
            WriteRecordLine(terminal, enrollment, state, std::to_string(year), std::to_string(month),
                            std::to_string(day), std::to_string(hour), std::to_string(minute),
                            std::to_string(second), std::to_string(work), files);
            ++counter;
        }
    }
    CloseRecordFiles();
    MakeBackups();
    Downloaded(counter - 1);
    if (!IsNoDel()) zk.zkClearPunches(machine);
    RowDone(row, rows);
}

void Run::SupremaTerminal(size_t row, int rows) {
    auto& bs = suprema::Bs();
    auto& conn = suprema::Suprema();
    const CurrentTerminal& c = Current();
    if (!TRconnect()) {
        ShowStatus("שגיאה בחיבור לשעון: '" + c.name + "'");
        bs.BS_CloseSocket(conn.handle);
        ++summary.failed;
        return;
    }
    std::vector<suprema::BsLogRecord> log;
    ShowStatus("מוריד רשומות. אנא המתן.....");
    armed = true;
    OpenRecordFiles();
    // Read batches until one comes back short: the terminal keeps its log,
    // so stopping early would leave the newest punches behind for ever.
    size_t total = 0;
    bool readWhole = true;
    for (bool first = true;; first = false) {
        log.resize(total + static_cast<size_t>(suprema::kBatchLimit));
        int32_t count = 0;
        conn.lastResult = first ? bs.BS_ReadLogEx(conn.handle, 0, 0, count, log.data() + total)
                                : bs.BS_ReadNextLogEx(conn.handle, 0, 0, count, log.data() + total);
        if (conn.lastResult != 0 || count < 0 || count > suprema::kBatchLimit) {
            readWhole = false;
            break;
        }
        total += static_cast<size_t>(count);
        if (count < suprema::kBatchLimit) break;
        if (total >= kMaxSupremaRecords) {
            readWhole = false;
            break;
        }
    }
    if (!readWhole) {
        // Nothing of a log that did not arrive whole is written.
        bs.BS_CloseSocket(conn.handle);
        records.Close();
        secondary.Close();
        ShowStatus("שגיאה לא ידועה בהורדת רשומות משעון '" + c.name + "'");
        ++summary.failed;
        return;
    }
    const std::string id = std::to_string(conn.deviceId);
    const std::string terminal = id.size() > 2 ? id.substr(2, 3) : std::string();
    const RecordFiles files = Files();
    counter = 0;
    for (size_t i = 0; i < total; ++i) {
        const auto& r = log[i];
        const uint8_t event = r.EventCode();
        const int16_t tna = r.TnaEvent();
        if ((event != 0x27 && event != 0x37) || (tna != 0 && tna != 1)) continue;
        ++counter;
        // The terminal counts its local wall-clock time from 1970: no zone shift.
        const std::time_t t = r.EventTime();
        std::tm tm{};
        gmtime_r(&t, &tm);
        enrollment = std::to_string(r.UserId());
        WriteRecordLine(terminal, enrollment, tna, "20" + Two((tm.tm_year + 1900) % 100), Two(tm.tm_mon + 1),
                        Two(tm.tm_mday), Two(tm.tm_hour), Two(tm.tm_min), Two(tm.tm_sec), "0", files);
    }
    bs.BS_CloseSocket(conn.handle);
    CloseRecordFiles();
    MakeBackups();
    Downloaded(counter);
    RowDone(row, rows);
}

// Any error but a formatting one once the run is armed: the records file
// could not be opened, written or synced, or its backup not made. The run
// ends here; the terminal in hand keeps its records.
DownloadSummary EndOnFileError(Run& run, const std::string& why) {
    TheOperator().Message({"שגיאה בפתיחת הקובץ או מיקום קובץ שגוי"});
    try {
        run.records.Close();
        run.secondary.Close();
    } catch (const ProcessingError&) {
    }
    try {
        WriteLog("Open " + Cfg().FileName + " = fail");
    } catch (const ProcessingError&) {
    }
    ++run.summary.failed;
    run.summary.endedEarly = true;
    run.summary.error = why;
    return run.summary;
}

}  // namespace

DownloadSummary cmdDownloadRecords_Click(TerminalList& list) {
    Run run(list);
    const int rows = static_cast<int>(list.Size());
    try {
        for (size_t i = 0; i < list.Size(); ++i) {
            const TerminalRow row = list.Row(i);
            SelectTerminalRow(row);
            const std::string terminal = Pad3(row.Text(kColMachine));
            list.SetIcon(i, kIconDisconnect);
            TheOperator().Progress(static_cast<int>(i) + 1, rows, run.summary.records);
            TheOperator().Yield();
            const bool active = ReadWholeNumber(row.Text(kColActive)) == 1;
            const auto maker = ReadWholeNumber(row.Text(kColMaker));
            if (!row.checked || !active || (maker != 0 && maker != 1)) continue;
            run.anyTaken = true;
            ++run.summary.taken;
            if (*maker == 0)
                run.ZkTerminal(i, rows, terminal);
            else
                run.SupremaTerminal(i, rows);
        }
    } catch (const ProcessingError& e) {
        if (!run.armed) throw;
        if (e.code() == ProcessingError::kInvalidArgument) {
            TheOperator().Message({"שגיאת חישוב נתונים. נא ליצור קשר עם Dravona"});
            TheOperator().Message({"Emp Num=" + run.enrollment + " Record Number =" + std::to_string(run.counter)});
            // What was appended stays; the terminal in hand keeps its records.
            try {
                run.records.Close();
                run.secondary.Close();
            } catch (const ProcessingError&) {
            }
            throw ProgramEnd(std::string("record could not be formatted: ") + e.what());
        }
        return EndOnFileError(run, e.what());
    } catch (const ProgramEnd&) {
        throw;
    } catch (const std::exception& e) {
        if (!run.armed) throw;
        return EndOnFileError(run, e.what());
    }
    ShowStatus(run.anyTaken ? "הורדת רשומות מהשעונים הסתיימה" : "לא נבחרו שעונים להורדת נתונים");
    return run.summary;
}

}  // namespace varnel

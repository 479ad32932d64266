#include "records/download_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <vector>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "app/command_line.h"
#include "app/config.h"
#include "app/errors.h"
#include "app/fleet_setting.h"
#include "app/operator.h"
#include "app/run_stop.h"
#include "records/backup_copy.h"
#include "records/buffered_file.h"
#include "records/record_line.h"
#include "records/records_journal.h"
#include "records/run_lock.h"
#include "sdk/read_ahead.h"
#include "sdk/session.h"
#include "sdk/suprema/bs_sdk.h"
#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_error_words.h"
#include "terminals/terminal_lease.h"

namespace varnel {

namespace {

constexpr const char* kSecondaryName = "TANEXAL.txt";
constexpr const char* kDownloadStoppedLine =
    "הורדת הרשומות הופסקה לבקשת המשתמש. שעונים שלא טופלו שומרים את הרשומות שלהם";
// A terminal cannot make us hold more than this many Suprema log records
// (48 MB); the largest terminals store about a million.
constexpr size_t kMaxSupremaRecords = 2'000'000;
// Status number of a ZK terminal's attendance record count.
constexpr int32_t kStatusRecords = 6;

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

// A text for a message or log line: control characters shown as '?', so a
// line break inside an enrollment number cannot split the line.
std::string Printable(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// The order and content of a terminal's records, to tell the log we wrote
// from the log the terminal holds later: a multiply-xor mix over the decoded
// fields, a word at a time (cheap beside the formatting of each line).
struct Fingerprint {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    void Mix(uint64_t v) {
        h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    void Add(int32_t v) { Mix(static_cast<uint32_t>(v)); }
    void Add(const std::string& s) {
        Mix(s.size());
        for (size_t i = 0; i < s.size(); i += 8) {
            uint64_t w = 0;
            std::memcpy(&w, s.data() + i, std::min<size_t>(8, s.size() - i));
            Mix(w);
        }
    }
};

// What became of a ZK terminal's clear.
enum class ClearResult {
    kCleared,     // the terminal no longer holds what was written
    kRefused,     // the terminal answered no: nothing was deleted
    kNotCleared,  // not sent, or it did not happen (found out after a lost answer)
    kLogChanged,  // the terminal's log is not the one read: left uncleared
    kUnknown,     // the answer was lost and the terminal could not be asked
};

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
    RecordsJournal journal{AppFolder()};
    std::set<std::string> backups;  // copies made this run, synced at its end
    zk::ZkClient* zk = nullptr;     // the session of the ZK terminal in hand
    ZkTimeouts timeouts;            // for every session of the run

    explicit Run(TerminalList& l) : list(l) {}

    RecordFiles Files() { return {&records, secondary.IsOpen() ? &secondary : nullptr}; }
    bool Nexal() const { return Cfg().FileFormat == "NEXAL+ROMIT"; }

    // --- a terminal's lines: whole in the records file, or not at all ---

    // Remembers where the files end (durably), then opens them for appending.
    void BeginLines(const std::string& owner) {
        const std::string& path = Cfg().FileName;
        std::vector<std::string> paths{path};
        if (Nexal()) paths.push_back(AppFolder() + kSecondaryName);
        journal.Begin(owner, paths);
        OpenLines();
    }

    void OpenLines() {
        const std::string& path = Cfg().FileName;
        recordsCreated = !Exists(path);
        if (!records.OpenAppend(path)) FileError("open", path);
        WriteLog("Open " + path + " = SUCCESS");
        if (Nexal()) {
            const std::string second = AppFolder() + kSecondaryName;
            secondaryCreated = !Exists(second);
            if (!secondary.OpenAppend(second)) FileError("open", second);
            WriteLog(std::string("Open ") + kSecondaryName + " = SUCCESS");
        }
    }

    // Both files on disk and closed: only then may a terminal be cleared.
    void SyncLines() {
        for (auto [file, created] : {std::pair{&records, recordsCreated}, std::pair{&secondary, secondaryCreated}}) {
            if (!file->IsOpen()) continue;
            file->Sync();
            file->Close();
            if (created) SyncFolder(FolderOf(file->Path()));
        }
        recordsCreated = secondaryCreated = false;
    }

    // Takes the lines in hand back out of the files. Never throws: it runs
    // on the way out of failures. False when they could not be taken back
    // (the journal keeps them for the next start to try again).
    bool RollbackLines(const std::string& owner, const std::string& why) {
        records.Abandon();
        secondary.Abandon();
        if (!journal.InHand()) return true;
        std::string error;
        const bool ok = journal.Rollback(error);
        try {
            WriteLog(ok ? "Lines of '" + owner + "' taken back out of the records file (" + why + ")"
                        : "Lines of '" + owner + "' could not be taken back (" + why + "): " + error +
                              "; the next start tries again");
        } catch (const ProcessingError&) {
        }
        return ok;
    }

    // After each terminal whose lines stay; synced once at the end of the run.
    void MakeBackups() {
        const std::string folder = AppFolder() + "backup";
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) FileError("create folder", folder);
        const std::string stamp = BackupStamp(static_cast<long long>(std::time(nullptr)));
        const std::string copy = folder + "/" + stamp + ".txt";
        QuickCopy(Cfg().FileName, copy);
        backups.insert(copy);
        if (Nexal()) {
            const std::string second = folder + "/TANEXAL_" + stamp + ".txt";
            QuickCopy(AppFolder() + kSecondaryName, second);
            backups.insert(second);
        }
    }

    void SyncBackups() {
        if (backups.empty()) return;
        for (const auto& b : backups) SyncFile(b);
        SyncFolder(AppFolder() + "backup");
        backups.clear();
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

    // --- the ZK terminal ---
    long ZkRecordsToFile(const std::string& terminal, long skip, uint64_t skipped, bool& sameStart,
                         Fingerprint& all, bool write);
    ClearResult CheckedClear(const std::string& terminal, long& written, Fingerprint& fp);
    ClearResult ResolveLostClear(long written, uint64_t fp);
    bool Reconnect();
    void ZkTerminal(size_t row, int rows, const std::string& terminal, ZkAhead& ahead);
    void SupremaTerminal(size_t row, int rows);
};

// Walks the log read last. The first `skip` records are only compared (their
// fingerprint must be `skipped`, else `sameStart` turns false and nothing is
// written); the rest are written when `write`. Returns the records walked.
long Run::ZkRecordsToFile(const std::string& terminal, long skip, uint64_t skipped, bool& sameStart,
                          Fingerprint& all, bool write) {
    auto& zk = *this->zk;
    const CurrentTerminal& c = Current();
    const int32_t machine = c.MachineNumber();
    const bool trace = IsTest();
    const RecordFiles files = Files();
    const std::string mn = std::to_string(machine);
    int32_t verify = 0, state = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, work = 0;
    long n = 0;
    sameStart = true;
    auto record = [&](const std::string& enr, int32_t number) {
        if (skip > 0 && n == skip && all.h != skipped) sameStart = false;
        if (!sameStart) return false;
        for (int32_t v : {number, verify, state, year, month, day, hour, minute, second, work}) all.Add(v);
        all.Add(enr);
        ++n;
        if (n <= skip || !write) return true;
        enrollment = enr;
        if (trace) {
            if (c.displayType == "TFT") {
                WriteLog("Reading record number " + std::to_string(counter) + ": MN=" + mn + ",EN=" + Printable(enr) +
                         "D=" + std::to_string(day) + "-" + std::to_string(month) + "-" + std::to_string(year) +
                         ",T=" + std::to_string(hour) + ":" + std::to_string(minute) +
                         ",WC=" + std::to_string(work));
            } else {
                char when[64];
                std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                              second);
                WriteLog("Reading record number " + std::to_string(counter) + ": MN=" + mn + ",EN=" + enr +
                         ",TimeSTR=" + when);
            }
        }
        WriteRecordLine(terminal, enr, state, std::to_string(year), std::to_string(month), std::to_string(day),
                        std::to_string(hour), std::to_string(minute), std::to_string(second),
                        std::to_string(work), files);
        ++counter;
        return true;
    };
    if (c.displayType == "TFT") {
        std::string enr;
        while (zk.zkNextPunchText(machine, enr, verify, state, year, month, day, hour, minute, second, work))
            if (!record(enr, 0)) break;
    } else if (c.displayType == "LCD") {
        int32_t enr = 0, reserved = 0;
        while (zk.zkNextPunch(machine, enr, verify, state, year, month, day, hour, minute, second, work, reserved))
            if (!record(std::to_string(enr), enr)) break;
    }
    if (n < skip || (skip > 0 && n == skip && all.h != skipped)) sameStart = false;
    return n;
}

// The clear of a ZK terminal whose `written` records are durably in the
// records file, inside one disabled window: no punch can land between the
// count, the clear and the enable. Punches that came after the read are
// downloaded first.
ClearResult Run::CheckedClear(const std::string& terminal, long& written, Fingerprint& fp) {
    auto& zk = *this->zk;
    const CurrentTerminal& c = Current();
    const int32_t machine = c.MachineNumber();
    auto enable = [&] {
        if (zk.IsConnected()) zk.zkEnableDevice(machine);
    };
    // A session read ahead of its turn may have been dropped by the terminal
    // while it waited: one new session, then the same checks.
    bool disabled = zk.IsConnected() && zk.zkDisableDevice(machine);
    if (!disabled && !zk.IsConnected()) {
        WriteLog("The session of '" + c.name + "' ended before its clear; connecting again");
        disabled = OpenZkSession(zk, c) && zk.zkDisableDevice(machine);
    }
    if (!disabled) {
        enable();
        return ClearResult::kNotCleared;
    }
    int32_t count = 0;
    if (!zk.zkGetDeviceStatus(machine, kStatusRecords, count)) {
        enable();
        return ClearResult::kNotCleared;
    }
    if (count < written) {
        enable();
        return ClearResult::kLogChanged;
    }
    if (count > written) {
        // Punches made since the read: read again (the terminal stays
        // disabled) and append what follows the records already written.
        if (!zk.zkReadAllPunches(machine)) {
            enable();
            return ClearResult::kNotCleared;
        }
        ShowStatus("מוריד רשומות. אנא המתן.....");
        OpenLines();
        bool sameStart = true;
        Fingerprint all;
        const long total = ZkRecordsToFile(terminal, written, fp.h, sameStart, all, true);
        SyncLines();
        if (!sameStart) {
            enable();
            return ClearResult::kLogChanged;
        }
        WriteLog(std::to_string(total - written) + " more record(s) of '" + c.name +
                 "' arrived during the download and were written before its clear");
        written = total;
        fp = all;
    }
    // From here a crash keeps the lines: the clear may be under way.
    journal.Keep();
    if (zk.zkClearPunches(machine)) {
        enable();
        return ClearResult::kCleared;
    }
    if (zk.IsConnected()) {
        // An answer came, and it was no.
        enable();
        return ClearResult::kRefused;
    }
    return ResolveLostClear(written, fp.h);
}

// A new session on the client of the terminal in hand, with TRconnect's lines.
bool Run::Reconnect() {
    CurrentTerminal& c = Current();
    ShowConnecting(c);
    const bool open = OpenZkSession(*zk, c);
    int32_t code = 0;
    if (!open) zk->zkLastError(code);
    return ReportZkConnected(c, open, code, open && zk->zkIsTftDevice(c.MachineNumber()));
}

// The clear went out and its answer did not come back: ask the terminal
// again whether the records it held are still there.
ClearResult Run::ResolveLostClear(long written, uint64_t fp) {
    auto& zk = *this->zk;
    const CurrentTerminal& c = Current();
    const int32_t machine = c.MachineNumber();
    WriteLog("The clear of '" + c.name + "' got no answer; asking the terminal");
    if (!Reconnect()) return ClearResult::kUnknown;
    int32_t count = 0;
    if (!zk.zkGetDeviceStatus(machine, kStatusRecords, count)) return ClearResult::kUnknown;
    // A log only grows between clears: fewer records than written means a
    // clear happened.
    if (count < written) return ClearResult::kCleared;
    if (!zk.zkReadAllPunches(machine)) return ClearResult::kUnknown;
    bool sameStart = true;
    Fingerprint all;
    ZkRecordsToFile({}, written, fp, sameStart, all, false);
    return sameStart ? ClearResult::kNotCleared : ClearResult::kCleared;
}

void Run::ZkTerminal(size_t row, int rows, const std::string& terminal, ZkAhead& ahead) {
    CurrentTerminal& c = Current();
    zk = ahead.client.get();
    if (!ReportZkConnected(c, ahead.open, ahead.openError, ahead.tft)) {
        WriteLog("Connecting to '" + c.name + "' failed: " + zk::ErrorWords(ahead.openError));
        ++summary.failed;
        return;
    }
    // The client delivers a log only when it arrived whole; a failed read
    // writes nothing and clears nothing.
    if (!ahead.read) {
        if (ahead.readError == 0) {
            ShowStatus("אין רשומות חדשות להורדה בשעון '" + c.name + "'");
            ++summary.downloaded;
            list.SetIcon(row, kIconOk);
            TheOperator().Yield();
        } else {
            ShowStatus("שגיאה לא ידועה בהורדת רשומות משעון '" + c.name + "'");
            WriteLog("Reading the records of '" + c.name + "' failed: " + zk::ErrorWords(ahead.readError));
            ++summary.failed;
        }
        return;
    }
    ShowStatus("מוריד רשומות. אנא המתן.....");
    armed = true;
    BeginLines(c.name);
    counter = 1;
    bool sameStart = true;
    Fingerprint fp;
    long written = ZkRecordsToFile(terminal, 0, 0, sameStart, fp, true);
    SyncLines();

    if (IsNoDel()) {
        journal.Finish();
        MakeBackups();
        Downloaded(written);
        RowDone(row, rows);
        return;
    }
    const ClearResult result = CheckedClear(terminal, written, fp);
    const std::string quoted = "'" + c.name + "'";
    switch (result) {
        case ClearResult::kCleared:
            journal.Finish();
            break;
        case ClearResult::kLogChanged:
            // What was read is real and may be gone from the terminal: keep it.
            journal.Keep();
            journal.Finish();
            break;
        case ClearResult::kUnknown:
            journal.Finish();  // kept since the clear went out
            break;
        case ClearResult::kRefused:
        case ClearResult::kNotCleared: {
            const bool back = RollbackLines(c.name, result == ClearResult::kRefused ? "clear refused" : "not cleared");
            ShowStatus(result == ClearResult::kRefused
                           ? "השעון " + quoted + " סירב למחיקת הרשומות. הרשומות נשארו בשעון ולא נשמרו בקובץ"
                           : "מחיקת הרשומות בשעון " + quoted + " לא הושלמה. הרשומות נשארו בשעון ולא נשמרו בקובץ");
            ++summary.failed;
            if (!back) throw ProcessingError(ProcessingError::kFileError, "lines of " + c.name + " could not be taken back");
            return;
        }
    }
    MakeBackups();
    Downloaded(written);
    if (result == ClearResult::kLogChanged) {
        ShowStatus("רשומות השעון " + quoted + " השתנו במהלך ההורדה. הרשומות לא נמחקו מהשעון הפעם");
        WriteLog("The log of " + quoted + " changed during the download; its records were kept and it was not cleared");
    } else if (result == ClearResult::kUnknown) {
        ShowStatus("לא ידוע אם הרשומות נמחקו בשעון " + quoted + ". הרשומות נשמרו בקובץ");
        WriteLog("The clear of " + quoted + " got no answer and the terminal could not be asked; its " +
                 std::to_string(written) + " lines stay in the records file and may come again next run");
        ++summary.failed;
        --summary.downloaded;
        return;
    }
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
        ShowStatus("שגיאה לא ידועה בהורדת רשומות משעון '" + c.name + "'");
        ++summary.failed;
        return;
    }
    BeginLines(c.name);
    // Characters 3 to 5 of the device id, zero-filled to 3 as a ZK machine
    // number is: a short id still names its terminal in every line.
    const std::string id = std::to_string(conn.deviceId);
    const std::string terminal = Pad3(id.size() > 2 ? id.substr(2, 3) : std::string());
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
    SyncLines();
    journal.Finish();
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
        WriteLog("Open " + Cfg().FileName + " = fail");
    } catch (const ProcessingError&) {
    }
    ++run.summary.failed;
    run.summary.endedEarly = true;
    run.summary.error = why;
    return run.summary;
}

// The shared server could not be reached or was lost between terminals:
// the leases went with it, so the run ends; no terminal is in hand.
DownloadSummary EndOnServerLost(Run& run, const std::string& why) {
    ShowStatus("השרת המשותף אינו זמין. ההורדה הופסקה");
    try {
        WriteLog("database server: " + why);
    } catch (const ProcessingError&) {
    }
    run.summary.endedEarly = true;
    run.summary.error = why;
    return run.summary;
}

// A terminal another PC is downloading now: passed over, its punches stay
// for that PC.
void ShowHeldElsewhere(Run& run, const std::string& pc) {
    ShowStatus("השעון '" + Current().name + "' מורד כעת במחשב " + pc + ". השעון דולג");
    ++run.summary.heldElsewhere;
}

// The terminal in hand on the way out of a failure: its lines go back out of
// the file and a terminal left disabled by us is enabled again.
void AbandonTerminal(Run& run, const std::string& why) {
    run.RollbackLines(Current().name, why);
    if (Current().family == 0 && run.zk && run.zk->IsConnected()) run.zk->zkEnableDevice(Current().MachineNumber());
}

// What a run that ended abruptly left: lines taken back, temporary files.
void RecoverEarlierRun(Run& run) {
    const RecordsJournal::Recovery r = run.journal.Recover();
    for (const auto& note : r.notes) WriteLog(note);
    if (const int n = RemoveLeftoverTemporaries(AppFolder()); n > 0)
        WriteLog("Removed " + std::to_string(n) + " temporary file(s) left by a run that did not end");
}

// Work that must happen however the run ends.
void CloseRun(Run& run) {
    try {
        run.SyncBackups();
    } catch (const ProcessingError& e) {
        try {
            WriteLog(std::string("Backup copies not synced: ") + e.what());
        } catch (const ProcessingError&) {
        }
    }
    run.journal.Close();
}

// The family a row is taken for (0 ZK, 1 Suprema), or none when the run
// passes it over.
std::optional<int64_t> TakenFamily(const TerminalRow& row) {
    const bool active = ReadWholeNumber(row.Text(kColActive)) == 1;
    const auto maker = ReadWholeNumber(row.Text(kColMaker));
    if (!row.checked || !active || (maker != 0 && maker != 1)) return std::nullopt;
    return maker;
}

// The row's terminal ID (its lease's key).
int64_t IdOf(const TerminalRow& row) { return ReadWholeNumber(row.Text(kColId)).value_or(0); }

DownloadSummary DownloadRows(Run& run) {
    TerminalList& list = run.list;
    const int rows = static_cast<int>(list.Size());
    // The ZK rows are connected and read ahead of their turn (as many at
    // once as the setting allows); everything else happens below, in list
    // order, on this thread.
    std::vector<size_t> zkRows;
    std::vector<CurrentTerminal> zkTerminals;
    std::vector<int64_t> zkIds;
    for (size_t i = 0; i < list.Size(); ++i) {
        const TerminalRow row = list.Row(i);
        if (TakenFamily(row) == 0) {
            zkRows.push_back(i);
            zkTerminals.push_back(TerminalOfRow(row));
            zkIds.push_back(IdOf(row));
        }
    }
    run.timeouts = ReadZkTimeouts();
    // With the tables on a shared server, each terminal is leased before it
    // is connected, so that no two PCs download it at once. A server that
    // cannot be reached ends the run before anything is touched.
    std::unique_ptr<TerminalLeases> leases;
    try {
        leases = TerminalLeases::ForRun();
    } catch (const db::DbError& e) {
        return EndOnServerLost(run, e.what());
    }
    std::vector<std::string> heldBy(zkRows.size());  // the PC holding it, when not this run
    std::vector<ZkAhead> ahead(zkRows.size());
    ReadAhead reader(zkRows.size(), TerminalsAtOnce(), [&](size_t k) -> size_t {
        if (auto holder = leases->Take(zkIds[k])) {
            heldBy[k] = *holder;
            return 0;
        }
        ahead[k] = OpenZkAhead(zkTerminals[k], run.timeouts, true);
        return ahead[k].client->LogBytes();
    });
    size_t nextZk = 0;
    try {
        run.armed = true;
        RecoverEarlierRun(run);
        run.armed = false;
        for (size_t i = 0; i < list.Size(); ++i) {
            if (StopRequested()) {
                // Rows not yet reached keep their punches for the next run.
                reader.Stop();
                run.summary.stopped = true;
                ShowStatus(kDownloadStoppedLine);
                return run.summary;
            }
            const TerminalRow row = list.Row(i);
            SelectTerminalRow(row);
            const std::string terminal = Pad3(row.Text(kColMachine));
            list.SetIcon(i, kIconDisconnect);
            TheOperator().Progress(static_cast<int>(i) + 1, rows, run.summary.records);
            TheOperator().Yield();
            const auto family = TakenFamily(row);
            if (!family) continue;
            run.anyTaken = true;
            ++run.summary.taken;
            if (*family == 0) {
                const size_t k = nextZk++;
                ShowConnecting(Current());
                try {
                    reader.Wait(k);
                } catch (const db::DbError& e) {
                    reader.Stop();
                    return EndOnServerLost(run, e.what());
                }
                if (!heldBy[k].empty()) {
                    ShowHeldElsewhere(run, heldBy[k]);
                    continue;
                }
                run.ZkTerminal(i, rows, terminal, ahead[k]);
                // Its session ends now: nothing of it is needed later.
                run.zk = nullptr;
                ahead[k] = ZkAhead();
                leases->Release(zkIds[k]);
            } else {
                std::optional<std::string> holder;
                try {
                    holder = leases->Take(IdOf(row));
                } catch (const db::DbError& e) {
                    reader.Stop();
                    return EndOnServerLost(run, e.what());
                }
                if (holder) {
                    ShowHeldElsewhere(run, *holder);
                    continue;
                }
                run.SupremaTerminal(i, rows);
                leases->Release(IdOf(row));
            }
        }
    } catch (const ProcessingError& e) {
        if (!run.armed) throw;
        if (e.code() == ProcessingError::kInvalidArgument) {
            AbandonTerminal(run, "a record could not be formatted");
            TheOperator().Message({"שגיאת חישוב נתונים. נא ליצור קשר עם Dravona"});
            TheOperator().Message(
                {"Emp Num=" + Printable(run.enrollment) + " Record Number =" + std::to_string(run.counter)});
            throw ProgramEnd(std::string("record could not be formatted: ") + e.what());
        }
        AbandonTerminal(run, e.what());
        return EndOnFileError(run, e.what());
    } catch (const ProgramEnd&) {
        AbandonTerminal(run, "the program ended");
        throw;
    } catch (const std::exception& e) {
        if (!run.armed) throw;
        AbandonTerminal(run, e.what());
        return EndOnFileError(run, e.what());
    }
    ShowStatus(run.anyTaken ? "הורדת רשומות מהשעונים הסתיימה" : "לא נבחרו שעונים להורדת נתונים");
    return run.summary;
}

}  // namespace

DownloadSummary cmdDownloadRecords_Click(TerminalList& list) {
    // One run at a time writes an application folder's files.
    RunLock lock;
    if (!AcquireRunLock(lock)) {
        DownloadSummary s;
        if (StopRequested()) {
            // Stopped while it waited for the other run: nothing was touched.
            s.stopped = true;
            ShowStatus(kDownloadStoppedLine);
            return s;
        }
        s.endedEarly = true;
        s.error = "another download or import is running in " + AppFolder();
        return s;
    }
    Run run(list);
    try {
        DownloadSummary s = DownloadRows(run);
        CloseRun(run);
        return s;
    } catch (...) {
        CloseRun(run);
        throw;
    }
}

}  // namespace varnel

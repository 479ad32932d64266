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
#include "app/private_files.h"
#include "app/run_stop.h"
#include "records/backup_copy.h"
#include "ledger/punch.h"
#include "records/buffered_file.h"
#include "records/punch_batch.h"
#include "records/record_line.h"
#include "records/records_journal.h"
#include "records/run_lock.h"
#include "sdk/read_ahead.h"
#include "sdk/session.h"
#include "sdk/suprema/bs_sdk.h"
#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_error_words.h"
#include "sdk/zk/zk_protocol.h"
#include "terminals/terminal_lease.h"

namespace varnel {

namespace {

constexpr const char* kSecondaryName = "TANEXAL.txt";
// Lines that stay in the records file although the terminal kept its
// punches: the ledger knows them, so the next run passes them over.
constexpr const char* kKeptNotClearedRefused = "' סירב למחיקת הרשומות. הרשומות נשמרו בקובץ ולא ייכתבו שוב";
constexpr const char* kKeptNotCleared = "' לא הושלמה. הרשומות נשמרו בקובץ ולא ייכתבו שוב";
constexpr const char* kDownloadStoppedLine =
    "הורדת הרשומות הופסקה לבקשת המשתמש. שעונים שלא טופלו שומרים את הרשומות שלהם";
// A terminal cannot make us hold more than this many Suprema log records
// (48 MB); the largest terminals store about a million.
constexpr size_t kMaxSupremaRecords = 2'000'000;
// Status number of a ZK terminal's attendance record count.
constexpr int32_t kStatusRecords = 6;

std::string Pad3(const std::string& machine) {
    return machine.size() >= 3 ? machine : std::string(3 - machine.size(), '0') + machine;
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
    RecordsWriter writer;    // the records file, its journal and the punch ledger
    std::set<std::string> backups;  // copies made this run, synced at its end
    zk::ZkClient* zk = nullptr;     // the session of the ZK terminal in hand
    ZkTimeouts timeouts;            // for every session of the run

    explicit Run(TerminalList& l) : list(l) {}

    bool Nexal() const { return Cfg().FileFormat == "NEXAL+ROMIT"; }

    // Lines through the records-file transaction; the run's messages want
    // the punch a formatting failure was about.
    BatchOutcome WriteBatch(const std::vector<Punch>& punches, const std::vector<std::string>& aliases, bool hold,
                            const std::string& key = {}) {
        try {
            BatchOptions options;
            options.aliasKeys = aliases;
            options.hold = hold;
            if (!key.empty())
                options.note = PunchLedger::TerminalNote{key, std::to_string(Current().MachineNumber()), Current().name};
            return writer.Write(Current().name, punches, options);
        } catch (const ProcessingError& e) {
            if (e.code() == ProcessingError::kInvalidArgument) {
                enrollment = writer.FailedPunch().enrollment;
                counter = writer.FailedIndex();
            }
            throw;
        }
    }

    // After each terminal whose lines stay; synced once at the end of the run.
    // A copy that cannot be made loses nothing (the lines are in the records
    // file and the ledger): said on the status line and in log.txt, and the
    // run goes on.
    void MakeBackups() {
        // Every punch of the terminal already known (to the ledger another
        // PC shares, say) and no records file yet: there is nothing to copy.
        struct stat st {};
        if (::stat(Cfg().FileName.c_str(), &st) != 0 && errno == ENOENT) return;
        const std::string folder = AppFolder() + "backup";
        const std::string stamp = BackupStamp(static_cast<long long>(std::time(nullptr)));
        std::string copy = folder + "/" + stamp + ".txt";
        try {
            if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) FileError("create folder", folder);
            QuickCopy(Cfg().FileName, copy);
            backups.insert(copy);
            if (Nexal()) {
                copy = folder + "/TANEXAL_" + stamp + ".txt";
                QuickCopy(AppFolder() + kSecondaryName, copy);
                backups.insert(copy);
            }
        } catch (const ProcessingError& e) {
            ++summary.backupsFailed;
            ShowStatus("הרשומות של '" + Current().name + "' נשמרו בקובץ, אך עותק הגיבוי לא נוצר: " + copy);
            WriteLog("The backup copy " + copy + " of the lines of '" + Current().name +
                     "' could not be made (" + e.what() + "); the lines are in the records file");
        }
    }

    void SyncBackups() {
        if (backups.empty()) return;
        for (const auto& b : backups) SyncFile(b);
        SyncFolder(AppFolder() + "backup");
        backups.clear();
    }

    void Downloaded(const BatchOutcome& out) {
        ShowStatus("משעון '" + Current().name + "' הורדו " + std::to_string(out.written) + " רשומות");
        RecordsWriter::Report(Current().name, out);
        ++summary.downloaded;
        summary.records += out.written;
        summary.skipped += out.skipped;
    }

    void RowDone(size_t row, int rows) {
        list.SetIcon(row, kIconOk);
        TheOperator().Progress(static_cast<int>(row) + 1, rows, summary.records);
        TheOperator().Yield();
    }

    // --- the ZK terminal ---
    std::string ZkKey(const TerminalRow& row);
    long ZkCollect(const std::string& terminal, const std::string& key, long skip, uint64_t skipped,
                   bool& sameStart, Fingerprint& all, std::vector<Punch>* out);
    ClearResult CheckedClear(const std::string& terminal, const std::string& key,
                             const std::vector<std::string>& aliases, long& written, Fingerprint& fp,
                             BatchOutcome& outcome);
    ClearResult ResolveLostClear(long written, uint64_t fp);
    bool Reconnect();
    void ZkTerminal(size_t row, int rows, const TerminalRow& listRow, const std::string& terminal, ZkAhead& ahead);
    void SupremaTerminal(size_t row, int rows);
};

// The key the ledger knows the terminal in hand by: the serial number it
// reports, else its row ID (said so in the key).
std::string Run::ZkKey(const TerminalRow& row) {
    std::string serial;
    if (zk->zkGetSerial(Current().MachineNumber(), serial) && !serial.empty()) return ZkTerminalKey(serial);
    // A session that let us down here: the key this row had last time, so
    // its punches keep their identity.
    const auto byName = writer.Ledger().KeysOfName(Current().name);
    const auto byMachine = writer.Ledger().KeysOfMachine(std::to_string(Current().MachineNumber()));
    if (byName.size() == 1 && byMachine.size() == 1 && byName[0] == byMachine[0]) {
        WriteLog("The serial number of '" + Current().name + "' could not be read; the punch ledger knows it as " +
                 byName[0] + " from an earlier run");
        return byName[0];
    }
    WriteLog("'" + Current().name + "' reports no serial number; the punch ledger knows it by its row ID");
    return RowTerminalKey(ReadWholeNumber(row.Text(kColId)).value_or(0));
}

// Walks the log read last. The first `skip` records are only compared (their
// fingerprint must be `skipped`, else `sameStart` turns false and nothing is
// collected); the rest go into `out` when it is given. Returns the records
// walked.
long Run::ZkCollect(const std::string& terminal, const std::string& key, long skip, uint64_t skipped,
                    bool& sameStart, Fingerprint& all, std::vector<Punch>* out) {
    auto& zk = *this->zk;
    const CurrentTerminal& c = Current();
    const int32_t machine = c.MachineNumber();
    const bool trace = IsTest();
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
        if (n <= skip || !out) return true;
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
        Punch p;
        if (!WallSeconds(year, month, day, hour, minute, second, p.time))
            throw ProcessingError(ProcessingError::kInvalidArgument, "the record's date and time is not a calendar time");
        p.terminalKey = key;
        p.enrollment = enr;
        p.state = state;
        p.verify = verify;
        p.workCode = std::to_string(work);
        p.terminal = terminal;
        out->push_back(std::move(p));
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

// The clear of a ZK terminal whose `written` records are in the records file
// and the ledger, inside one disabled window: no punch can land between the
// count, the clear and the enable. Punches that came after the read are
// written first.
ClearResult Run::CheckedClear(const std::string& terminal, const std::string& key,
                              const std::vector<std::string>& aliases, long& written, Fingerprint& fp,
                              BatchOutcome& outcome) {
    auto& zk = *this->zk;
    const CurrentTerminal& c = Current();
    const int32_t machine = c.MachineNumber();
    auto enable = [&] {
        if (!zk.IsConnected() || zk.zkEnableDevice(machine)) return;
        // A session that ended puts the terminal back in service by itself;
        // one that answered no leaves it disabled, taking no punch: the
        // people at it must hear.
        if (!zk.IsConnected()) return;
        int32_t code = 0;
        zk.zkLastError(code);
        ShowStatus("השעון '" + c.name + "' סירב לחזור לפעולה ונשאר נעול: " + zk::ErrorWords(code));
        WriteLog("'" + c.name + "' refused to be enabled again and stays locked: " + zk::ErrorWords(code));
        ++summary.leftDisabled;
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
        // disabled) and write what follows the records already written.
        if (!zk.zkReadAllPunches(machine)) {
            enable();
            return ClearResult::kNotCleared;
        }
        ShowStatus("מוריד רשומות. אנא המתן.....");
        bool sameStart = true;
        Fingerprint all;
        std::vector<Punch> more;
        const long total = ZkCollect(terminal, key, written, fp.h, sameStart, all, &more);
        if (!sameStart) {
            enable();
            return ClearResult::kLogChanged;
        }
        const BatchOutcome extra = WriteBatch(more, aliases, writer.Holding());
        outcome.written += extra.written;
        outcome.skipped += extra.skipped;
        outcome.old += extra.old;
        WriteLog(std::to_string(total - written) + " more record(s) of '" + c.name +
                 "' arrived during the download and were written before its clear");
        written = total;
        fp = all;
    }
    // The ledger holds every punch written: whatever happens to the clear
    // from here, none of them is written again.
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
    ZkCollect({}, {}, written, fp, sameStart, all, nullptr);
    return sameStart ? ClearResult::kNotCleared : ClearResult::kCleared;
}

void Run::ZkTerminal(size_t row, int rows, const TerminalRow& listRow, const std::string& terminal,
                     ZkAhead& ahead) {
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
        } else if (ahead.readError == zk::err::kStopped) {
            // Stopped during its transfer: nothing of it written or cleared.
            WriteLog("The transfer of '" + c.name + "' was stopped; its records stay on it");
            summary.stopped = true;
            ShowStatus(kDownloadStoppedLine);
        } else {
            // The reason in words (a stall, a dropped chunk, a size above
            // what a terminal holds), not "unknown".
            ShowStatus("שגיאה בהורדת רשומות משעון '" + c.name + "': " + zk::ErrorWords(ahead.readError));
            WriteLog("Reading the records of '" + c.name + "' failed: " + zk::ErrorWords(ahead.readError));
            ++summary.failed;
        }
        return;
    }
    ShowStatus("מוריד רשומות. אנא המתן.....");
    armed = true;
    const std::string key = ZkKey(listRow);
    // A USB file of this terminal is recorded under its machine number.
    const std::vector<std::string> aliases{UsbTerminalKey(std::to_string(c.MachineNumber()))};
    counter = 1;
    bool sameStart = true;
    Fingerprint fp;
    std::vector<Punch> punches;
    long walked = ZkCollect(terminal, key, 0, 0, sameStart, fp, &punches);
    // With SkipKnownPunches=0 a clear that does not happen takes the lines
    // back, as before the ledger: they are held until the clear's answer.
    const bool hold = !IsNoDel() && !SkipKnownPunches();
    BatchOutcome outcome = WriteBatch(punches, aliases, hold, key);
    // Nothing new to write: the note goes on its own (a read when unchanged).
    if (outcome.written == 0)
        writer.Ledger().NoteTerminal(key, std::to_string(c.MachineNumber()), c.name,
                                     static_cast<int64_t>(std::time(nullptr)));
    punches = {};

    if (IsNoDel()) {
        MakeBackups();
        Downloaded(outcome);
        RowDone(row, rows);
        return;
    }
    const ClearResult result = CheckedClear(terminal, key, aliases, walked, fp, outcome);
    const std::string quoted = "'" + c.name + "'";
    if ((result == ClearResult::kRefused || result == ClearResult::kNotCleared) && writer.Holding()) {
        std::string error;
        const bool back = writer.TakeBack(error);
        WriteLog(back ? "Lines of '" + c.name + "' taken back out of the records file and the punch ledger (" +
                            (result == ClearResult::kRefused ? "clear refused" : "not cleared") + ")"
                      : "Lines of '" + c.name + "' could not be taken back: " + error + "; the next start tries again");
        ShowStatus(result == ClearResult::kRefused
                       ? "השעון " + quoted + " סירב למחיקת הרשומות. הרשומות נשארו בשעון ולא נשמרו בקובץ"
                       : "מחיקת הרשומות בשעון " + quoted + " לא הושלמה. הרשומות נשארו בשעון ולא נשמרו בקובץ");
        ++summary.failed;
        if (!back) throw ProcessingError(ProcessingError::kFileError, "lines of " + c.name + " could not be taken back");
        return;
    }
    writer.Release();
    MakeBackups();
    Downloaded(outcome);
    switch (result) {
        case ClearResult::kCleared:
            RowDone(row, rows);
            return;
        case ClearResult::kLogChanged:
            ShowStatus("רשומות השעון " + quoted + " השתנו במהלך ההורדה. הרשומות לא נמחקו מהשעון הפעם");
            WriteLog("The log of " + quoted +
                     " changed during the download; its records were kept and it was not cleared");
            RowDone(row, rows);
            return;
        case ClearResult::kUnknown:
            ShowStatus("לא ידוע אם הרשומות נמחקו בשעון " + quoted + ". הרשומות נשמרו בקובץ ולא ייכתבו שוב");
            WriteLog("The clear of " + quoted + " got no answer and the terminal could not be asked; its " +
                     std::to_string(outcome.written) +
                     " lines stay in the records file and the punch ledger, so the next run passes them over");
            break;
        case ClearResult::kRefused:
            ShowStatus("השעון '" + c.name + kKeptNotClearedRefused);
            WriteLog("'" + c.name + "' refused the clear; its lines stay in the records file and the punch ledger, "
                     "so the next run passes them over");
            break;
        case ClearResult::kNotCleared:
            ShowStatus("מחיקת הרשומות בשעון '" + c.name + kKeptNotCleared);
            WriteLog("'" + c.name + "' was not cleared; its lines stay in the records file and the punch ledger, "
                     "so the next run passes them over");
            break;
    }
    // Not cleared, or not known to be: the terminal needs a look.
    ++summary.failed;
    --summary.downloaded;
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
    // Characters 3 to 5 of the device id, zero-filled to 3 as a ZK machine
    // number is: a short id still names its terminal in every line.
    const std::string id = std::to_string(conn.deviceId);
    const std::string terminal = Pad3(id.size() > 2 ? id.substr(2, 3) : std::string());
    const std::string key = SupremaTerminalKey(conn.deviceId);
    std::vector<Punch> punches;
    counter = 0;
    for (size_t i = 0; i < total; ++i) {
        const auto& r = log[i];
        const uint8_t event = r.EventCode();
        const int16_t tna = r.TnaEvent();
        if ((event != 0x27 && event != 0x37) || (tna != 0 && tna != 1)) continue;
        ++counter;
        Punch p;
        p.terminalKey = key;
        // The terminal counts its local wall-clock time from 1970: the
        // ledger's own count.
        p.time = static_cast<int64_t>(r.EventTime());
        p.enrollment = std::to_string(r.UserId());
        p.state = tna;
        p.verify = event;
        p.workCode.push_back('0');
        p.terminal = terminal;
        punches.push_back(std::move(p));
    }
    bs.BS_CloseSocket(conn.handle);
    log = {};
    const BatchOutcome outcome = WriteBatch(punches, {}, false, key);
    if (outcome.written == 0)
        writer.Ledger().NoteTerminal(key, std::to_string(c.MachineNumber()), c.name,
                                     static_cast<int64_t>(std::time(nullptr)));
    MakeBackups();
    Downloaded(outcome);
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
    // Lines in hand of a failed Write are already out; lines held for a
    // clear (SkipKnownPunches=0) go back as a refused clear's would.
    if (run.writer.Holding()) {
        std::string error;
        const bool back = run.writer.TakeBack(error);
        try {
            WriteLog(back ? "Lines of '" + Current().name + "' taken back out of the records file (" + why + ")"
                          : "Lines of '" + Current().name + "' could not be taken back (" + why + "): " + error +
                                "; the next start tries again");
        } catch (const ProcessingError&) {
        }
    }
    if (Current().family == 0 && run.zk && run.zk->IsConnected()) run.zk->zkEnableDevice(Current().MachineNumber());
}

// What a run that ended abruptly left: lines taken back, temporary files.
void RecoverEarlierRun(Run& run) {
    run.writer.Open();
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
    run.writer.Close();
}

// The family a row is taken for (0 ZK, 1 Suprema), or none when the run
// passes it over.
std::optional<int64_t> TakenFamily(const TerminalRow& row) {
    const bool active = ReadWholeNumber(row.Text(kColActive)) == 1;
    const auto maker = ReadWholeNumber(row.Text(kColMaker));
    if (!row.checked || !active || (maker != 0 && maker != 1)) return std::nullopt;
    // A push terminal sends its punches to the receiver; there is nothing
    // here to connect to.
    if (row.Text(kColConnection) == kConnPush) return std::nullopt;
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
        try {
            RecoverEarlierRun(run);
        } catch (const db::DbError& e) {
            // Without the ledger nothing can be told apart: nothing is
            // written and no terminal is cleared.
            reader.Stop();
            const std::string why = std::string("the punch ledger cannot be used: ") + e.what();
            ShowStatus("לא ניתן להשתמש במאגר הרשומות שנקלטו. לא נכתבו ולא נמחקו רשומות");
            WriteLog("The punch ledger " + AppFolder() + PunchLedger::kFileName + " cannot be used (" + e.what() +
                     "); nothing was written and no terminal was cleared");
            run.summary.endedEarly = true;
            run.summary.error = why;
            return run.summary;
        }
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
                run.ZkTerminal(i, rows, row, terminal, ahead[k]);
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
    if (run.summary.stopped) return run.summary;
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

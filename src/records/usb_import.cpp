#include "records/usb_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "app/command_line.h"
#include "app/config.h"
#include "app/errors.h"
#include "app/operator.h"
#include "app/private_files.h"
#include "records/backup_copy.h"
#include "records/buffered_file.h"
#include "records/record_line.h"
#include "ledger/punch.h"
#include "records/punch_batch.h"
#include "records/records_journal.h"
#include "records/run_lock.h"
#include "records/usb_lines.h"

namespace varnel {

namespace {

// The operator's texts, exactly as the program has always shown them.
constexpr const char* kCopying = "קובץ דיסק USB מועתק למחיצה זמנית";
constexpr const char* kCopied = "קובץ דיסק USB הועתק בהצלחה";
constexpr const char* kTryOpenRecords = "מנסה לפתוח קובץ רשומות ";
constexpr const char* kRecordsCreated = "יצירת קובץ הצליחה ";
constexpr const char* kDownloadedPrefix = "הורדו ";
constexpr const char* kDownloadedSuffix = " רשומות מהקובץ.";
constexpr const char* kAlertTitle = "התראת רשומות";
constexpr const char* kAlertText = "מספר הרשומות בקובץ עולה על 5000. מומלץ לבצע מחיקת רשומות מהשעון בהקדם";
constexpr const char* kFileErrorTitle = "שגיאת קובץ/רשומה";
constexpr const char* kUtempBox = "שגיאה בפתיחת קובץ UTEMP. אנא צור קשר עם התמיכה";
constexpr const char* kUtempStatus = "שגיאה בפתיחת קובץ UTEMP. פעולה הופסקה. אנא צור קשר עם התמיכה.";
constexpr const char* kFileNameBox = "שגיאה בפתיחת קובץ FILENAME. אנא צור קשר עם התמיכה";
constexpr const char* kFileNameStatus = "שגיאה בפתיחת קובץ FILENAME. פעולה הופסקה. אנא צור קשר עם התמיכה.";
constexpr const char* kBackupBox = "שגיאה בפתיחת קובץ BACKUP. אנא צור קשר עם התמיכה";
constexpr const char* kBackupStatus = "שגיאה בפתיחת קובץ BACKUP. פעולה הופסקה. אנא צור קשר עם התמיכה.";
constexpr const char* kFileNameLine = "שם קובץ: ";
constexpr const char* kLastRecBox = "שגיאה בפתיחת קובץ LASTREC. אנא צור קשר עם התמיכה";
constexpr const char* kLastRecStatus = "שגיאה בפתיחת קובץ LASTREC. פעולה הופסקה. אנא צור קשר עם התמיכה.";
constexpr const char* kOtherFailure = "שגיאת קובץ או מבנה רשומה. פעולה הופסקה. אנא צור קשר עם התמיכה.";

constexpr const char* kTempCopyName = "utemp.txt";
constexpr const char* kSecondaryName = "TANEXAL.txt";
constexpr long kRecordsAlertAt = 5000;

// Which row of the failure table a stopped USB import reports.
enum class Step { Utemp, FileName, Backup, LastRec, Other };

struct StepFailure {
    Step step;
    std::string path;  // the backup file, for Step::Backup
};

[[noreturn]] void Fail(Step step, std::string path = {}) { throw StepFailure{step, std::move(path)}; }

// Status lines after a failure must not hide the failure itself: a log
// that cannot be written still leaves the pane line shown.
void StatusQuietly(const std::string& message) {
    try {
        ShowStatus(message);
    } catch (const ProcessingError&) {
    }
}

void Report(const StepFailure& f) {
    MessageBoxSpec box;
    std::string status;
    switch (f.step) {
        case Step::Utemp:
            box = {kUtempBox, kFileErrorTitle, MessageIcon::None, true};
            status = kUtempStatus;
            break;
        case Step::FileName:
            box = {kFileNameBox, kFileErrorTitle, MessageIcon::None, true};
            status = kFileNameStatus;
            break;
        case Step::Backup:
            box = {kBackupBox, kFileErrorTitle, MessageIcon::None, true};
            status = kBackupStatus;
            break;
        case Step::LastRec:
            box = {kLastRecBox, kProgramTitle, MessageIcon::None, true};
            status = kLastRecStatus;
            break;
        case Step::Other:
            box = {kOtherFailure, kProgramTitle, MessageIcon::None, false};
            status = kOtherFailure;
            break;
    }
    TheOperator().Message(box);
    StatusQuietly(status);
    if (f.step == Step::Backup) StatusQuietly(kFileNameLine + f.path);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool WriteAllFd(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Byte copy of `from` over `to`, streamed (the kernel copies when it can).
// On failure `to` is removed, so no stale or partial copy is read later.
bool CopyFileBytes(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ::unlink(to.c_str());
        return false;
    }
    struct stat sin {}, sout {};
    if (::fstat(in, &sin) == 0 && ::stat(to.c_str(), &sout) == 0 && sin.st_dev == sout.st_dev &&
        sin.st_ino == sout.st_ino) {
        ::close(in);  // already the same file: truncating it would lose it
        return true;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    bool kernelCopy = true;
    std::vector<char> buf;
    for (;;) {
        if (kernelCopy) {
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EBADF) {
                kernelCopy = false;
                continue;
            }
            ok = false;
            break;
        }
        if (buf.empty()) buf.resize(1 << 16);
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAllFd(out, buf.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(to.c_str());
    return ok;
}

// Replaces `path` with `bytes` so that a crash leaves the old or the new
// content, never an empty file (which would re-import the whole stick).
bool ReplaceFileDurably(const std::string& path, std::string_view bytes) {
    const std::string tmp = path + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return false;
    KeepModeForReplacing(fd, path);
    bool ok = WriteAllFd(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), kPrivateFolderMode) == 0) return true;
    struct stat st {};
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BaseName(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The name's part before its first "_" when that "_" is not its first
// character, else "X": a terminal that puts its number there gets its own
// last-record file.
std::string LastRecPrefix(const std::string& chosenFile) {
    const std::string name = BaseName(chosenFile);
    size_t underscore = name.find('_');
    if (underscore == std::string::npos || underscore == 0) return "X";
    return name.substr(0, underscore);
}

// The files a USB import holds open; they are closed after its failure
// messages, when this goes.
struct UsbFiles {
    LineReader temp;
    BufferedFile backup;
    RecordsWriter writer;  // the records file, its journal and the punch ledger
    RecordsJournal& journal = writer.Journal();

    // A failed import takes its lines back out of every file it appended to
    // and out of the ledger, so the retry that the untouched last-record
    // file allows writes them once.
    void TakeBack(const std::string& why) {
        backup.Abandon();
        if (!writer.Holding()) return;
        std::string error;
        const bool ok = writer.TakeBack(error);
        try {
            WriteLog(ok ? "USB import lines taken back out of the records file (" + why + ")"
                        : "USB import lines could not be taken back (" + why + "): " + error +
                              "; the next start tries again");
        } catch (const ProcessingError&) {
        }
    }
};

// The punch of a terminal file's record line, read as the USB import reads
// it, so that the same punch taken by either import (or downloaded) has one
// identity. `machine` gets the line's machine number. nullopt for a line
// without a record's structure or with a time no calendar has.
std::optional<Punch> FilePunch(std::string_view line, int userIdLen, std::string& machine) {
    auto r = CutUsbRecord(line, userIdLen);
    if (!r) return std::nullopt;
    auto number = [](std::string_view t) {
        int v = 0;
        for (char c : t) {
            if (c < '0' || c > '9' || v > 100000) return -1;
            v = v * 10 + (c - '0');
        }
        return t.empty() ? -1 : v;
    };
    Punch p;
    if (!WallSeconds(number(r->year), number(r->month), number(r->day), number(r->hour), number(r->minute),
                     number(r->second), p.time))
        return std::nullopt;
    // Machine numbers "01" and "1" are one terminal.
    machine.assign(r->machine);
    while (machine.size() > 1 && machine[0] == '0') machine.erase(0, 1);
    p.terminalKey = UsbTerminalKey(machine);
    p.enrollment.assign(r->enrollment);
    p.state = r->state;
    p.verify = std::max(0, number(r->verify));
    p.workCode.assign(r->workCode);
    p.terminal.assign(r->Terminal());
    return p;
}

// A terminal the download run has met under its serial: a file's punches
// (of machine number `machine`, the last line's) are known under that key
// too, and recorded under it when the file is that one terminal's.
BatchOptions TerminalKeys(PunchLedger& ledger, std::vector<Punch>& punches, const std::string& machine) {
    BatchOptions options;
    if (machine.empty()) return options;
    const auto keys = ledger.KeysOfMachine(machine);
    bool oneMachine = true;
    for (const auto& p : punches) oneMachine = oneMachine && p.terminalKey == UsbTerminalKey(machine);
    if (oneMachine && keys.size() == 1) {
        for (auto& p : punches) p.terminalKey = keys[0];
        options.aliasKeys.push_back(UsbTerminalKey(machine));
    } else {
        options.aliasKeys = keys;
    }
    return options;
}

long RunUsbImport(const std::string& chosenFile, UsbFiles& f) {
    Operator& op = TheOperator();
    const std::string folder = AppFolder();
    const std::string tempPath = folder + kTempCopyName;
    const int userIdLen = Cfg().UserIDLen;

    ShowStatus(kCopying);
    if (!CopyFileBytes(chosenFile, tempPath)) Fail(Step::Other);

    const std::string lastRecPath = folder + LastRecPrefix(chosenFile) + "_LastRec.dat";
    std::string lastRecord;
    bool lastRecordUsable = true;
    if (Exists(lastRecPath)) {
        LineReader in;
        if (!in.Open(lastRecPath)) Fail(Step::LastRec);
        std::string_view line;
        bool overlong = false;
        try {
            if (in.Next(line, overlong)) lastRecord.assign(line);
        } catch (const ProcessingError&) {
            Fail(Step::LastRec);
        }
        lastRecordUsable = !overlong;  // no line of the file can equal a cut line
    }

    // Find how far the previous import got: the first line equal to the
    // last record taken then.
    long skip = 0;
    std::string lastRead;
    if (!lastRecord.empty()) {
        LineReader scan;
        if (!scan.Open(tempPath)) Fail(Step::Utemp);
        std::string_view line;
        bool overlong = false;
        long lineNo = 0;
        while (scan.Next(line, overlong)) {
            ++lineNo;
            if (lastRecordUsable && !overlong && line == lastRecord) {
                skip = lineNo;
                lastRead.assign(line);
                break;
            }
            lastRead.assign(line);
        }
    }

    op.Yield();
    if (!f.temp.Open(tempPath)) Fail(Step::Utemp);

    const std::string recordsPath = PlaceInAppFolder(Cfg().FileName);
    WriteLog(kTryOpenRecords + recordsPath);
    const bool nexal = Cfg().FileFormat == "NEXAL+ROMIT";
    {
        // A records file that cannot be opened is this import's own failure.
        BufferedFile probe;
        if (!probe.OpenAppend(recordsPath)) Fail(Step::FileName);
        if (nexal) {
            // The formatter's second line goes beside the records file, as in
            // the download run; leaving it out would lose it.
            BufferedFile second;
            if (!second.OpenAppend(folder + kSecondaryName)) Fail(Step::FileName);
        }
    }
    WriteLog(kRecordsCreated + recordsPath);
    op.Yield();
    ShowStatus(kCopied);

    std::string_view line;
    bool overlong = false;
    for (long i = 0; i < skip; ++i) {
        if (!f.temp.Next(line, overlong)) break;
        if (i == skip - 1) lastRead.assign(line);
    }

    if (skip >= kRecordsAlertAt && !IsNoMsg()) op.Message({kAlertText, kAlertTitle});

    const std::string backupFolder = folder + "backup";
    if (!MakeFolder(backupFolder)) Fail(Step::Other);
    auto backupPath = [&](std::string_view stamp) {
        return backupFolder + "/USB_" + std::string(stamp) + ".txt";
    };

    // The punches of the file's new lines, and each one's line for the
    // month's backup copy.
    std::vector<Punch> punches;
    std::vector<std::string> lines;
    std::vector<std::string> stamps;
    std::string lastNonEmpty = lastRead;
    std::string machine;
    while (f.temp.Next(line, overlong)) {
        if (overlong) Fail(Step::Other);
        if (!line.empty()) lastNonEmpty.assign(line);
        if (!IsUsbRecordLine(line)) continue;
        auto stamp = LineStamp(line, userIdLen);
        // A stamp that cannot name a backup file stops the import, written
        // or not.
        if (!stamp || !IsSafeStamp(*stamp)) Fail(Step::Other);
        std::string m;
        auto p = FilePunch(line, userIdLen, m);
        if (!p) Fail(Step::Other);
        punches.push_back(std::move(*p));
        lines.emplace_back(line);
        stamps.emplace_back(*stamp);
        machine = std::move(m);
    }
    f.temp.Close();
    const long count = static_cast<long>(punches.size());

    BatchOptions options = TerminalKeys(f.writer.Ledger(), punches, machine);
    options.hold = true;
    std::vector<size_t> written;
    options.written = &written;
    const BatchOutcome outcome = f.writer.Write(BaseName(chosenFile), punches, options);

    // The month backups get the lines written, in the batch's journal.
    std::optional<std::string> current;
    for (size_t i : written) {
        if (!current || *current != stamps[i]) {
            if (!IsSafeStamp(stamps[i])) Fail(Step::Other);
            f.backup.Close();
            f.writer.AddFile(backupPath(stamps[i]));
            if (!f.backup.OpenAppend(backupPath(stamps[i]))) Fail(Step::Backup, backupPath(stamps[i]));
            current.emplace(stamps[i]);
        }
        f.backup.Write(lines[i]);
        f.backup.Write("\r\n");
    }
    if (f.backup.IsOpen()) {
        f.backup.Sync();
        f.backup.Close();
    }

    if (count > 0 && f.writer.Holding()) {
        // The lines stay from here; should we die before the last-record
        // file is replaced, the next start replaces it.
        f.journal.Keep(lastRecPath, lastNonEmpty + "\r\n");
    }
    if (count > 0 && !ReplaceFileDurably(lastRecPath, lastNonEmpty + "\r\n")) Fail(Step::LastRec);
    f.writer.Release();
    RecordsWriter::Report(BaseName(chosenFile), outcome);

    ::unlink(tempPath.c_str());
    ShowStatus(kDownloadedPrefix + std::to_string(outcome.written) + kDownloadedSuffix);
    return outcome.written;
}

std::string_view Sub(std::string_view s, size_t pos, size_t n) {
    if (pos >= s.size()) return {};
    return s.substr(pos, n);
}

// One line of the plain import's own layouts, or "" for a format it does
// not know (the line still counts).
std::string PlainLine(std::string_view line, const std::string& format) {
    const size_t tab = line.find('\t');
    std::string_view employee = line.substr(0, tab);
    std::string_view dt = tab == std::string_view::npos ? std::string_view{} : Sub(line, tab + 1, 19);
    // Tab fields 3 and 4: only their first characters are read.
    std::string_view f3, f4;
    if (tab != std::string_view::npos) {
        size_t t2 = line.find('\t', tab + 1);
        if (t2 != std::string_view::npos) {
            f3 = Sub(line, t2 + 1, 1);
            size_t t3 = line.find('\t', t2 + 1);
            if (t3 != std::string_view::npos) f4 = Sub(line, t3 + 1, 1);
        }
    }
    if (f3 == "\t") f3 = {};
    if (f4 == "\t") f4 = {};

    std::string e5(employee);
    if (e5.size() < 5) e5.insert(0, 5 - e5.size(), '0');
    const std::string_view E = e5;
    const std::string terminal = "00" + std::string(f3);
    const std::string_view DD = Sub(dt, 8, 2), MM = Sub(dt, 5, 2), YY = Sub(dt, 2, 2), hh = Sub(dt, 11, 2),
                           mm = Sub(dt, 14, 2);
    auto code = [&](const char* zero, const char* one) -> std::string {
        if (f4 == "0") return zero;
        if (f4 == "1") return one;
        return std::string(f4);
    };

    std::string s;
    if (format == "SORIN") {
        s.append(Sub(terminal, 1, 2)).append(code("001", "002"));
        s.append(DD).append(MM).append(YY).append(hh).append(mm).append("00").append(Sub(E, 1, 4));
    } else if (format == "KORVAN") {
        s.append("0000").append(DD).append(MM).append(YY).append(hh).append(mm).append(" ");
        s.append(code("00", "03")).append("0000").append("0").append(E);
    } else if (format == "BELTA") {
        s.append("1 ").append(Sub(E, 1, 4)).append(" ").append(DD).append("/").append(MM).append("/");
        s.append(YY).append(" ").append(hh).append(":").append(mm).append(" ").append(code("IN", "OT"));
        s.append(" 0 0");
    }
    return s;
}

}  // namespace

ImportResult UsbImport(const std::string& chosenFile) {
    if (chosenFile.find("attlog") == std::string::npos) return {ImportOutcome::Ignored, 0};
    // A file that is not there is said as such, not as a broken record.
    struct stat st {};
    const bool found = ::stat(chosenFile.c_str(), &st) == 0;
    if (!found || !S_ISREG(st.st_mode)) {
        const std::string why = found ? std::string("not a regular file") : std::string(std::strerror(errno));
        TheOperator().Message({"הקובץ " + chosenFile + " לא נמצא או שאינו קובץ"});
        WriteLog("The file to import, " + chosenFile + ", cannot be read: " + why);
        return {ImportOutcome::Failed, 0};
    }
    // One download or import at a time writes the application folder's files.
    RunLock lock;
    if (!AcquireRunLock(lock)) return {ImportOutcome::Failed, 0};
    // The temporary copy goes whatever happens to the import.
    struct TempCopyGoes {
        ~TempCopyGoes() { ::unlink((AppFolder() + kTempCopyName).c_str()); }
    } tempCopyGoes;
    UsbFiles files;
    ImportResult result{ImportOutcome::Failed, 0};
    try {
        // What a run that died left behind comes first.
        files.writer.Open();
        result = {ImportOutcome::Done, RunUsbImport(chosenFile, files)};
    } catch (const ProgramEnd&) {
        files.TakeBack("the program ended");
        files.writer.Close();
        throw;
    } catch (const StepFailure& f) {
        files.TakeBack("import failed");
        Report(f);
    } catch (const std::exception& e) {
        // A field the formatter cannot take, a write that failed, a log
        // that cannot be written: all stop the import the same way.
        files.TakeBack(e.what());
        Report({Step::Other, {}});
    }
    files.writer.Close();
    return result;
}

ImportResult UsbImport() {
    auto chosen = TheOperator().ChooseFile(kUsbFileFilter);
    if (!chosen) return {ImportOutcome::Cancelled, 0};
    return UsbImport(*chosen);
}

ImportResult PlainImport(const std::string& chosenFile) {
    if (chosenFile.find("attlog") == std::string::npos) return {ImportOutcome::Ignored, 0};
    RunLock lock;
    if (!AcquireRunLock(lock)) return {ImportOutcome::Failed, 0};
    Operator& op = TheOperator();
    const std::string folder = AppFolder();
    const std::string tempPath = folder + kTempCopyName;
    const std::string name = BaseName(chosenFile);

    RecordsWriter writer;  // the records file, its journal and the punch ledger
    struct Closing {
        RecordsWriter& w;
        ~Closing() { w.Close(); }
    } closing{writer};
    try {
        // What a run that died left behind comes first.
        writer.Open();
    } catch (const std::exception& e) {
        // Without the ledger nothing is written: known punches could not be
        // told from new ones.
        try {
            WriteLog("The plain import of " + chosenFile + " wrote nothing: " + e.what());
        } catch (const ProcessingError&) {
        }
        StatusQuietly(kOtherFailure);
        return {ImportOutcome::Failed, 0};
    }

    StatusQuietly(kCopying);
    CopyFileBytes(chosenFile, tempPath);  // a failed copy leaves nothing to read: count 0
    op.Yield();

    LineReader in;
    const bool haveInput = in.Open(tempPath);
    const std::string recordsPath = PlaceInAppFolder(Cfg().FileName);
    {
        BufferedFile probe;
        if (!probe.OpenAppend(recordsPath)) {
            StatusQuietly(kFileNameStatus);
            return {ImportOutcome::Failed, 0};
        }
    }
    op.Yield();
    StatusQuietly(kCopied);

    // Each line's punch, read as the USB import reads it, and its line in
    // this import's own layout.
    const std::string format = Cfg().FileFormat;
    const int userIdLen = Cfg().UserIDLen;
    long count = 0;     // record lines taken from the file
    long unread = 0;    // of them, lines without a punch's identity: not written
    std::vector<Punch> punches;
    std::vector<std::string> out;
    std::string machine;
    {
        std::string_view line;
        bool overlong = false;
        while (haveInput) {
            try {
                if (!in.Next(line, overlong)) break;
            } catch (const ProcessingError&) {
                break;  // an unreadable rest is passed over like the rest of its failures
            }
            if (overlong || !IsUsbRecordLine(line)) continue;
            ++count;
            std::string l = PlainLine(line, format);
            if (l.empty()) continue;
            // This import reads no further than the fourth field: a line
            // that ends there still has its punch.
            std::string whole(line);
            for (auto tabs = std::count(whole.begin(), whole.end(), '\t'); tabs < 5; ++tabs) whole += '\t';
            std::string m;
            auto p = FilePunch(whole, userIdLen, m);
            if (!p) {
                ++unread;
                continue;
            }
            punches.push_back(std::move(*p));
            out.push_back(std::move(l) + "\r\n");
            machine = std::move(m);
        }
    }
    in.Close();
    if (unread > 0) {
        try {
            WriteLog(std::to_string(unread) + " line(s) of '" + name +
                     "' have no readable date, time or state and were not written");
        } catch (const ProcessingError&) {
        }
    }

    BatchOutcome outcome;
    try {
        BatchOptions options = TerminalKeys(writer.Ledger(), punches, machine);
        options.line = [&out](size_t i, const RecordFiles& files) { files.records->Write(out[i]); };
        outcome = writer.Write(name, punches, options);
    } catch (const std::exception&) {
        // Nothing of the batch is left in the records file or the ledger.
        StatusQuietly(kOtherFailure);
        return {ImportOutcome::Failed, 0};
    }
    try {
        RecordsWriter::Report(name, outcome);
    } catch (const ProcessingError&) {
    }
    count -= outcome.skipped + unread;

    if (MakeFolder(folder + "backup")) {
        try {
            DurableCopy(recordsPath, folder + "backup/" + BackupStamp(std::time(nullptr)) + ".txt");
        } catch (const ProcessingError&) {
        }
    }
    ::unlink(tempPath.c_str());
    StatusQuietly(kDownloadedPrefix + std::to_string(count) + kDownloadedSuffix);
    return {ImportOutcome::Done, count};
}

ImportResult PlainImport() {
    auto chosen = TheOperator().ChooseFile(kUsbFileFilter);
    if (!chosen) return {ImportOutcome::Cancelled, 0};
    return PlainImport(*chosen);
}

std::optional<std::string> UsbFileArgument(int argc, const char* const* argv) {
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    auto isWord = [&](const std::string& arg) {
        const std::string u = upper(arg);
        return u == "/AUTO" || u == "/USB" || u == "/TEST" || u == "/NODEL" || u == "NOMSG";
    };
    bool afterUsb = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!afterUsb) {
            afterUsb = upper(arg) == "/USB";
            continue;
        }
        if (!isWord(arg)) return arg;
    }
    return std::nullopt;
}

int RunUsbCommand(int argc, const char* const* argv) {
    auto file = UsbFileArgument(argc, argv);
    if (!file) {
        std::fputs("varnel-cli: /USB needs the attendance file to import: varnel-cli /USB FILE\n", stderr);
        return 2;
    }
    return UsbImport(*file).outcome == ImportOutcome::Failed ? 1 : 0;
}

}  // namespace varnel

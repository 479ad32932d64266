/*
 * Reads the punch ledger back out for people. It turns DD/MM/YYYY days into ledger seconds and
 * ledger seconds into readable text, gathers the keys a terminal row may be recorded under, lists
 * ledger punches, and rewrites them as record lines in a chosen format. The export writes into
 * TempFile copies beside the target, syncs them, and renames them into place only after every line
 * was formatted, so a failure leaves the existing file untouched.
 */
#include "records/punch_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "app/app_folder.h"
#include "app/config.h"
#include "app/errors.h"
#include "ledger/punch_ledger.h"
#include "records/backup_copy.h"
#include "records/buffered_file.h"
#include "records/record_line.h"

namespace varnel {

namespace {

std::string Two(int v) { return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// A temporary file that is removed unless it was renamed into place.
struct TempFile {
    std::string path, target;
    BufferedFile file;
    bool placed = false;
    // The pid suffix keeps temporaries of different processes apart, e.g. out.txt becomes
    // out.txt.tmp1234; OpenTruncate empties any leftover of that name.
    explicit TempFile(std::string to) : path(to + ".tmp" + std::to_string(::getpid())), target(std::move(to)) {
        if (!file.OpenTruncate(path)) FileError("create", path);
    }
    ~TempFile() {
        // Unless Place succeeded, the half-written temporary is abandoned and deleted.
        if (!placed) {
            file.Abandon();
            ::unlink(path.c_str());
        }
    }
    void Sync() {
        file.Sync();
        file.Close();
    }
    void Place() {
        if (::rename(path.c_str(), target.c_str()) != 0) FileError("rename", target);
        placed = true;
    }
};

}  // namespace

std::optional<int64_t> DaySeconds(const std::string& text, bool endOfDay) {
    int d = 0, m = 0, y = 0;
    char tail = 0;
    if (text.size() != 10 || text[2] != '/' || text[5] != '/') return std::nullopt;
    // A count of exactly 3 means nothing follows the year: "05/03/2024" matches, while
    // "05/03/202x" reads 202 and puts x in tail, giving 4. WallSeconds then decides whether the
    // day exists.
    if (std::sscanf(text.c_str(), "%2d/%2d/%4d%c", &d, &m, &y, &tail) != 3) return std::nullopt;
    int64_t s = 0;
    if (!WallSeconds(y, m, d, endOfDay ? 23 : 0, endOfDay ? 59 : 0, endOfDay ? 59 : 0, s)) return std::nullopt;
    return s;
}

std::string TimeText(int64_t seconds) {
    const WallTime w = WallFields(seconds);
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", w.year, w.month, w.day, w.hour, w.minute, w.second);
    return b;
}

std::vector<std::string> KeysOfTerminal(const TerminalRecord& t) {
    std::vector<std::string> keys;
    auto add = [&](const std::string& k) {
        // Keeps first-seen order and drops repeats.
        for (const auto& have : keys)
            if (have == k) return;
        keys.push_back(k);
    };
    std::string machine = t.fields.machine;
    while (machine.size() > 1 && machine[0] == '0') machine.erase(0, 1);
    // Without an existing ledger, only the USB and row keys are returned.
    if (auto ledger = PunchLedger::OpenExisting()) {
        for (const auto& k : ledger->KeysOfName(t.fields.name)) add(k);
        for (const auto& k : ledger->KeysOfMachine(t.fields.machine)) add(k);
    }
    add(UsbTerminalKey(machine));
    add(RowTerminalKey(t.id));
    return keys;
}

std::vector<Punch> LedgerPunches(std::optional<int64_t> from, std::optional<int64_t> to,
                                 const std::vector<std::string>& keys) {
    auto ledger = PunchLedger::OpenExisting();
    // No ledger file means no punches, not an error.
    if (!ledger) return {};
    return ledger->List(from, to, keys);
}

void ExportPunches(const std::string& format, const std::vector<Punch>& punches, const std::string& file) {
    // Checked before any temporary is made.
    if (!IsRecordFormat(format)) throw ProcessingError(ProcessingError::kInvalidArgument, "no format " + format);
    const bool nexal = format == "NEXAL+ROMIT";
    TempFile main(file);
    std::optional<TempFile> second;
    if (nexal) second.emplace(file + ".TANEXAL.txt");
    // The formatter reads the format from the settings: this export's, for
    // its lines only.
    const std::string saved = Cfg().FileFormat;
    // WriteRecordLine reads the format from the settings, so it is switched for this export and
    // restored on both paths; the formatter's cache notices the changed text.
    Cfg().FileFormat = format;
    try {
        const RecordFiles files{&main.file, second ? &second->file : nullptr};
        for (const Punch& p : punches) {
            const WallTime w = WallFields(p.time);
            WriteRecordLine(p.terminal, p.enrollment, p.state, std::to_string(w.year), Two(w.month), Two(w.day),
                            Two(w.hour), Two(w.minute), Two(w.second), p.workCode, files);
        }
        main.Sync();
        if (second) second->Sync();
    } catch (...) {
        Cfg().FileFormat = saved;
        throw;
    }
    Cfg().FileFormat = saved;
    // Renamed only after both files were synced; a failure before this point lets the TempFile
    // destructors delete the temporaries. The folder is synced afterwards so the renames
    // themselves are durable.
    main.Place();
    if (second) second->Place();
    SyncFolder(FolderOf(file));
}

}  // namespace varnel

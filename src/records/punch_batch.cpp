/*
 * Runs the records-file transaction for batches of punches. RecordsWriter::Open loads the ledger
 * and lets the journal recover an unfinished run. Each Write then filters out punches the ledger
 * already knows, has the journal name a batch, appends the new lines, syncs the files, and only
 * then records the punches in the ledger. A failure anywhere rolls the journal back (and, for a
 * held batch being added to, forgets its earlier ledger rows), so file and ledger keep agreeing. A
 * held batch stays open across Writes of the same owner until Release, TakeBack or Close ends it,
 * and WritePunchBatch wraps Open, one Write and Close.
 */
#include "records/punch_batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "app/config.h"
#include "app/errors.h"
#include "records/backup_copy.h"
#include "records/buffered_file.h"
#include "records/record_line.h"

namespace varnel {

namespace {

// Second records file used only when the format is NEXAL+ROMIT; it lives in the application
// folder, not beside the records file.
constexpr const char* kSecondaryName = "TANEXAL.txt";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Size in bytes, or 0 when the file cannot be stat'ed, so a missing records file counts as empty.
long long FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

bool Nexal() { return Cfg().FileFormat == "NEXAL+ROMIT"; }

// Last two decimal digits, zero-filled: 5 gives "05" and 2024 gives "24".
std::string Two(int v) { return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// Now on this PC's wall clock, counted as the punches are.
int64_t WallNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    int64_t s = 0;
    WallSeconds(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, s);
    return s;
}

}  // namespace

// Read from the settings on each call, bounded to 0..1 with default 1; any nonzero value turns
// skipping on.
bool SkipKnownPunches() { return ConfigWholeNumber("SkipKnownPunches", 0, 1, 1) != 0; }
// Read on each call with bounds 1..100000 and default 400, as passed to ConfigWholeNumber.
int LedgerDays() { return static_cast<int>(ConfigWholeNumber("LedgerDays", 1, 100000, 400)); }

// Kept behind a pointer so the header needs no BufferedFile; the created flags tell SyncFiles
// which files are new and so need their folder synced too.
struct RecordsWriter::Files {
    BufferedFile records;
    BufferedFile secondary;
    bool recordsCreated = false;
    bool secondaryCreated = false;
};

RecordsWriter::RecordsWriter() : journal_(AppFolder()), files_(std::make_unique<Files>()) {}

RecordsWriter::~RecordsWriter() = default;

void RecordsWriter::Open() {
    // OpenDefault sets ledgerNew_ when it had to make the ledger; a new ledger beside a non-empty
    // records file knows none of the earlier lines, hence the log note.
    ledger_ = PunchLedger::OpenDefault(ledgerNew_);
    if (ledgerNew_ && FileSize(Cfg().FileName) > 0)
        WriteLog("The punch ledger " + AppFolder() + PunchLedger::kFileName +
                 " was not there and was made anew: punches already in the records file cannot be told from "
                 "ones that come again until the ledger holds them");
    // The callback answers, for the batch the journal names, whether the ledger committed it: true
    // keeps the lines, false takes them back, and nullopt is the undecided answer given for a
    // fresh ledger.
    const auto r = journal_.Recover([this](int64_t batch) -> std::optional<bool> {
        // A ledger made just now cannot know an earlier run's batch: keep
        // its lines rather than lose punches a clear may have taken.
        if (ledgerNew_) return std::nullopt;
        return ledger_->BatchCommitted(batch);
    });
    for (const auto& note : r.notes) WriteLog(note);
    // Leftover temporaries of an interrupted run are removed only after recovery, and logged only
    // when some were found.
    if (const int n = RemoveLeftoverTemporaries(AppFolder()); n > 0)
        WriteLog("Removed " + std::to_string(n) + " temporary file(s) left by a run that did not end");
}

void RecordsWriter::OpenFiles() {
    Files& f = *files_;
    const std::string& path = Cfg().FileName;
    // Checked before OpenAppend, which may create the file; SyncFiles reads the flag to decide
    // whether the folder must be synced as well.
    f.recordsCreated = !Exists(path);
    if (!f.records.OpenAppend(path)) FileError("open", path);
    WriteLog("Open " + path + " = SUCCESS");
    if (Nexal()) {
        const std::string second = AppFolder() + kSecondaryName;
        f.secondaryCreated = !Exists(second);
        if (!f.secondary.OpenAppend(second)) FileError("open", second);
        WriteLog(std::string("Open ") + kSecondaryName + " = SUCCESS");
    }
}

void RecordsWriter::SyncFiles() {
    Files& f = *files_;
    // The pairs hold copies of the flags; the secondary is passed over when it was never opened,
    // as for every format but NEXAL+ROMIT.
    for (auto [file, created] : {std::pair{&f.records, f.recordsCreated}, std::pair{&f.secondary, f.secondaryCreated}}) {
        if (!file->IsOpen()) continue;
        // Sync comes before Close so the lines are on disk before the ledger hears of them; a
        // newly made file also needs its folder synced so its name survives a crash.
        file->Sync();
        file->Close();
        if (created) SyncFolder(FolderOf(file->Path()));
    }
    // Reset so a later Write into the now-existing files does not sync the folder again.
    f.recordsCreated = f.secondaryCreated = false;
}

void RecordsWriter::Abandon(const std::string& why) {
    // The open files are abandoned before the journal's rollback acts on them.
    files_->records.Abandon();
    files_->secondary.Abandon();
    std::string error;
    const bool ok = journal_.Rollback(error);
    held_ = false;
    inHand_.clear();
    // WriteLog can itself throw ProcessingError; it is swallowed so the caller's original error is
    // the one rethrown.
    try {
        WriteLog(ok ? "Lines of '" + owner_ + "' taken back out of the records file (" + why + ")"
                    : "Lines of '" + owner_ + "' could not be taken back (" + why + "): " + error +
                          "; the next start tries again");
    } catch (const ProcessingError&) {
    }
}

BatchOutcome RecordsWriter::Write(const std::string& owner, const std::vector<Punch>& punches,
                                  const BatchOptions& options) {
    const std::vector<std::string>& aliasKeys = options.aliasKeys;
    const bool hold = options.hold;
    // Open must have run first; without a ledger nothing can be filtered or recorded.
    if (!ledger_) throw ProcessingError(ProcessingError::kFileError, "the punch ledger is not open");
    BatchOutcome out;
    // An empty batch begins no journal batch and touches no file.
    if (punches.empty()) return out;

    // Which of them the ledger holds: one range read per terminal key.
    const bool skipKnown = SkipKnownPunches();
    std::unordered_set<std::string> seen;
    if (options.written) options.written->clear();
    seen.reserve(punches.size() * 2);
    if (skipKnown) {
        std::vector<std::string> keys;
        // One Known query covers all keys for the span from the earliest to the latest time in the
        // batch, so punches from 08:00 to 17:00 read only that range.
        int64_t from = punches.front().time, to = from;
        for (const Punch& p : punches) {
            if (std::find(keys.begin(), keys.end(), p.terminalKey) == keys.end()) keys.push_back(p.terminalKey);
            from = std::min(from, p.time);
            to = std::max(to, p.time);
        }
        // Alias keys join the query so identities recorded under another key of the same terminal
        // come back too.
        for (const auto& k : aliasKeys)
            if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
        seen = ledger_->Known(keys, from, to);
    }
    // Aliases name the same terminal: an identity is matched whatever key it
    // was recorded under.
    auto aliasIdentity = [&](const Punch& p, const std::string& key) {
        Punch q = p;
        q.terminalKey = key;
        return q.Identity();
    };
    // With LedgerDays 400 the cutoff is 400 × 86400 = 34,560,000 seconds before now; written
    // punches older than that are counted as old, since the ledger may already have pruned them.
    const int64_t oldBefore = WallNow() - static_cast<int64_t>(LedgerDays()) * 86400;
    std::vector<const Punch*> fresh;
    fresh.reserve(punches.size());
    for (const Punch& p : punches) {
        if (skipKnown) {
            // Inserting into seen also catches a punch repeated within this batch: the second copy
            // finds its identity there and is skipped. With skipping off, seen stays empty and
            // every punch is written.
            bool known = !seen.insert(p.Identity()).second;
            for (size_t i = 0; !known && i < aliasKeys.size(); ++i)
                known = aliasKeys[i] != p.terminalKey && seen.count(aliasIdentity(p, aliasKeys[i])) > 0;
            if (known) {
                ++out.skipped;
                continue;
            }
        }
        if (p.time < oldBefore) ++out.old;
        fresh.push_back(&p);
        // The punch's place in the caller's vector, recovered from the pointer offset.
        if (options.written) options.written->push_back(static_cast<size_t>(&p - punches.data()));
    }
    // When every punch was known, no batch is begun and any held batch is left as it is.
    if (fresh.empty()) return out;

    // Continues the held batch only when the journal still has lines in hand and the owner
    // matches; any other held batch is released (made final) before a new one begins.
    const bool adding = held_ && journal_.InHand() && owner == owner_;
    if (!adding) {
        if (held_) Release();
        batch_ = NewBatchNumber();
        owner_ = owner;
        std::vector<std::string> paths{Cfg().FileName};
        if (Nexal()) paths.push_back(AppFolder() + kSecondaryName);
        // The journal names the batch and its files before the first line is written, which lets
        // Open's recovery decide about these lines after a crash.
        journal_.Begin(owner, paths, batch_);
    }
    // A 1-based count of lines attempted, so index − 1 is the failing punch's place in fresh.
    long index = 0;
    try {
        OpenFiles();
        // The secondary pointer is null unless OpenFiles opened it, matching WriteRecordLine's
        // check for NEXAL+ROMIT.
        const RecordFiles files{&files_->records, files_->secondary.IsOpen() ? &files_->secondary : nullptr};
        for (const Punch* p : fresh) {
            ++index;
            if (options.line) {
                // A caller-supplied line writer replaces the standard formatting and receives the
                // punch's place in punches.
                options.line(static_cast<size_t>(p - punches.data()), files);
                continue;
            }
            const WallTime w = WallFields(p->time);
            WriteRecordLine(p->terminal, p->enrollment, p->state, std::to_string(w.year), Two(w.month), Two(w.day),
                            Two(w.hour), Two(w.minute), Two(w.second), p->workCode, files);
        }
        SyncFiles();
        // Only now, with the lines on disk, may the ledger say they are there.
        ledger_->Record(batch_, owner, fresh);
    } catch (...) {
        std::string why = "the program ended";
        // Rethrown here only to learn its type; the throw at the end passes it on to the caller.
        try {
            throw;
        } catch (const ProcessingError& e) {
            why = e.what();
            // Only a format refusal (kInvalidArgument from WriteRecordLine or the line callback)
            // raised while writing is pinned to a punch; a failure on the third fresh punch gives
            // index 3 and failed_ = fresh[2].
            if (e.code() == ProcessingError::kInvalidArgument && index > 0) {
                failed_ = *fresh[static_cast<size_t>(index - 1)];
                failedIndex_ = index;
            }
        } catch (...) {
        }
        // A held batch added to: the earlier part is committed, so the
        // ledger's rows of it go too, then every line of it.
        if (adding) {
            // Errors from Forget are swallowed so that Abandon still runs.
            try {
                ledger_->Forget(batch_, [&] {
                    std::vector<const Punch*> v;
                    for (const Punch& q : inHand_) v.push_back(&q);
                    return v;
                }());
            } catch (const ProcessingError&) {
            }
        }
        Abandon(why);
        throw;
    }
    // Counts fresh punches, not lines: a two-line format writes more lines than this.
    out.written = static_cast<long>(fresh.size());
    if (hold) {
        // The punches are kept as copies so a later failure or TakeBack can forget them from the
        // ledger; the journal batch stays open.
        held_ = true;
        for (const Punch* p : fresh) inHand_.push_back(*p);
    } else {
        held_ = false;
        inHand_.clear();
        // Not held: the journal is told the batch is final.
        journal_.Finish();
    }
    return out;
}

void RecordsWriter::Release() {
    // Does nothing when no batch is held.
    if (!held_) return;
    held_ = false;
    inHand_.clear();
    journal_.Finish();
}

bool RecordsWriter::TakeBack(std::string& error) {
    // Having nothing held counts as success.
    if (!held_) return true;
    std::vector<const Punch*> v;
    for (const Punch& p : inHand_) v.push_back(&p);
    try {
        // Out of the ledger first: a crash after this takes the lines back.
        ledger_->Forget(batch_, v);
    } catch (const ProcessingError& e) {
        // The batch stays held, so a later TakeBack or Release still finds it.
        error = e.what();
        return false;
    }
    held_ = false;
    inHand_.clear();
    return journal_.Rollback(error);
}

void RecordsWriter::Report(const std::string& terminalName, const BatchOutcome& outcome) {
    // Nothing is shown or logged when nothing was skipped.
    if (outcome.skipped > 0) {
        ShowStatus("משעון '" + terminalName + "' דולגו " + std::to_string(outcome.skipped) +
                   " רשומות שכבר נקלטו");
        WriteLog(std::to_string(outcome.skipped) + " punch(es) of '" + terminalName +
                 "' were already in the punch ledger and were not written again");
    }
    if (outcome.old > 0)
        WriteLog(std::to_string(outcome.old) + " punch(es) of '" + terminalName + "' older than LedgerDays (" +
                 std::to_string(LedgerDays()) +
                 " days) were written; the ledger may have let go of them, so they may be there before");
}

void RecordsWriter::Close() {
    // A batch still held is made final rather than taken back.
    if (held_) Release();
    if (ledger_) {
        try {
            const int64_t now = static_cast<int64_t>(std::time(nullptr));
            // Prune gets the cutoff LedgerDays before now, and now itself; errors are logged
            // rather than thrown, and a failing log write is swallowed.
            const int64_t removed = ledger_->Prune(now - static_cast<int64_t>(LedgerDays()) * 86400, now);
            if (removed > 0)
                WriteLog("Removed " + std::to_string(removed) + " punch identities taken more than " +
                         std::to_string(LedgerDays()) + " days ago from the punch ledger");
        } catch (const std::exception& e) {
            try {
                WriteLog(std::string("The punch ledger was not pruned: ") + e.what());
            } catch (const ProcessingError&) {
            }
        }
    }
    // The journal is closed last, after any held batch has been finished.
    journal_.Close();
}

BatchOutcome WritePunchBatch(const std::string& owner, const std::vector<Punch>& punches) {
    // Close runs on both paths, so the writer is closed even when Open or Write throws; the error
    // then goes on to the caller.
    RecordsWriter writer;
    try {
        writer.Open();
        BatchOutcome out = writer.Write(owner, punches);
        writer.Close();
        return out;
    } catch (...) {
        writer.Close();
        throw;
    }
}

}  // namespace varnel

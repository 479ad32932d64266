#pragma once
// The records-file transaction every source of punches goes through (the
// download run's ZK and Suprema terminals, both USB imports, the push
// receiver): a batch of one owner's punches is filtered against the punch
// ledger, the lines of the new ones go into the records file (and
// TANEXAL.txt) through WriteRecordLine, the files are synced, and then the
// batch is recorded in the ledger in one transaction.
//
// A punch is in the ledger exactly when its line is durably in the records
// file: the records journal names the batch before the first line, and the
// next start keeps the lines of a batch the ledger holds and takes back
// those of one it does not.
//
// The caller holds the run lock (records/run_lock.h) throughout.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ledger/punch.h"
#include "ledger/punch_ledger.h"
#include "records/record_line.h"
#include "records/records_journal.h"

namespace varnel {

struct BatchOutcome {
    long written = 0;  // lines written (punches new to the ledger)
    long skipped = 0;  // punches the ledger already held: not written again
    long old = 0;      // of the written, older than the ledger keeps
};

// [Config] SkipKnownPunches (default 1): 0 writes every punch that comes,
// known or not, as before the ledger (it is still recorded).
bool SkipKnownPunches();
// [Config] LedgerDays (default 400): identities older than this may be pruned.
int LedgerDays();

// How a Write goes beyond the plain case.
struct BatchOptions {
    // Other keys the same terminal's punches may have been recorded under
    // (a USB file's machine number, a terminal's serial).
    std::vector<std::string> aliasKeys;
    // Keep the lines in hand after the commit (see RecordsWriter::Write).
    bool hold = false;
    // Receives the places (in `punches`) of the punches written.
    std::vector<size_t>* written = nullptr;
    // Writes a punch's line in a layout of the caller's own (the plain
    // import) instead of WriteRecordLine.
    std::function<void(size_t index, const RecordFiles& files)> line;
};

// One run's writer: the journal, the ledger, the records files.
class RecordsWriter {
public:
    RecordsWriter();
    ~RecordsWriter();
    RecordsWriter(const RecordsWriter&) = delete;
    RecordsWriter& operator=(const RecordsWriter&) = delete;

    // Opens the ledger and brings the records file and the ledger back into
    // agreement after a run that ended abruptly (notes in log.txt), then
    // removes that run's temporary files. Throws DbError when the ledger
    // cannot be used (locked beyond its wait, unreadable, disk full) and
    // ProcessingError when the journal cannot be acted on: nothing written.
    void Open();

    // Writes `punches` of `owner` (terminal name, file name: for the log).
    // Known ones (under their own keys or the alias keys) are skipped unless
    // SkipKnownPunches is 0, and a punch twice in one batch is written once.
    // Durable on return. With `hold`, the lines stay
    // in hand: a later Write of the same owner adds to the same batch, and
    // Release() or TakeBack() ends it. Throws ProcessingError (code 5 for a
    // punch that cannot be formatted, see FailedPunch) or DbError, with
    // nothing of this call left in the file or the ledger.
    BatchOutcome Write(const std::string& owner, const std::vector<Punch>& punches, const BatchOptions& options = {});
    // The held lines are final.
    void Release();
    // The held lines go back out of the ledger and the records file. False
    // (with `error`) when they could not; the next start tries again.
    bool TakeBack(std::string& error);
    bool Holding() const { return held_; }

    // The punch a code-5 failure was about (its 1-based place among the
    // lines of its Write).
    const Punch& FailedPunch() const { return failed_; }
    long FailedIndex() const { return failedIndex_; }

    // Status line and log.txt line for punches skipped (nothing when none),
    // and the log line for old punches written again.
    static void Report(const std::string& terminalName, const BatchOutcome& outcome);

    // The end of the run: prunes old identities (once a day), writes "nothing
    // in hand" to the journal. Never throws.
    void Close();

    PunchLedger& Ledger() { return *ledger_; }
    RecordsJournal& Journal() { return journal_; }

    // Extra files whose lines belong to the batch (a USB month backup):
    // taken back with it. Only while lines are in hand.
    void AddFile(const std::string& path) { journal_.AddFile(path); }

private:
    void OpenFiles();
    void SyncFiles();
    void Abandon(const std::string& why);

    RecordsJournal journal_;
    std::unique_ptr<PunchLedger> ledger_;
    bool ledgerNew_ = false;
    bool held_ = false;
    int64_t batch_ = 0;
    std::string owner_;
    std::vector<Punch> inHand_;  // written under the held batch
    Punch failed_;
    long failedIndex_ = 0;
    struct Files;
    std::unique_ptr<Files> files_;
};

// The whole transaction for a caller with one batch (the push receiver):
// opens the writer (recovery first), writes, closes. Throws ProcessingError
// or DbError when nothing could be written; durable when it returns.
BatchOutcome WritePunchBatch(const std::string& owner, const std::vector<Punch>& punches);

}  // namespace varnel

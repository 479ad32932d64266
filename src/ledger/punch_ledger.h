#pragma once
// The punch ledger: every punch taken, by its identity, so that one that
// comes again (a /NODEL run, a clear whose answer was lost, a USB file of a
// terminal later downloaded, a resent push) is not written again.
//
// Rows are written in batches: a batch is the punches of one owner (a
// terminal, a USB file) whose lines went into the records file together.
// A batch's rows and its batch row commit in one transaction, so "batch N
// is in the ledger" is the one fact the records journal's recovery asks.
//
// The SQL is standard (BIGINT, INTEGER, TEXT, a primary key over the
// identity, INSERT ... ON CONFLICT DO NOTHING) so the same tables can live on
// a PostgreSQL server; the key starts with the terminal and the time, so a
// terminal's new punches land together at the end of its range.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/database.h"
#include "ledger/punch.h"

namespace varnel {

class PunchLedger {
public:
    explicit PunchLedger(std::unique_ptr<db::Database> db);

    // The ledger of the application folder: "Punches.sqlite" beside DB.sqlite,
    // or the organisation's on the server [Database] Url names.
    // `created` tells whether the file was made now. Throws DbError when it
    // cannot be opened or its schema made, or when another process holds its
    // write lock beyond the wait.
    static constexpr const char* kFileName = "Punches.sqlite";
    static std::unique_ptr<PunchLedger> OpenDefault(bool& created, int busyMs = 5000);
    // The same for reading: nullptr when there is no ledger yet (no server
    // set and no file in the application folder).
    static std::unique_ptr<PunchLedger> OpenExisting(int busyMs = 5000);

    db::Database& Db() { return *db_; }

    // The identities (Punch::Identity) among `keys` with a time in
    // [from, to]: what a batch over that span must not write again.
    std::unordered_set<std::string> Known(const std::vector<std::string>& keys, int64_t from, int64_t to);
    // The same as punches (for comparing field by field, without a text each).
    std::vector<Punch> KnownPunches(const std::vector<std::string>& keys, int64_t from, int64_t to);

    // Records `punches` (those already known are left as they are) and the
    // batch row, in one transaction. `owner` names it for the log.
    // With `note`, the terminal's key is noted in the same transaction (see
    // NoteTerminal).
    struct TerminalNote {
        std::string key, machine, name;
    };
    void Record(int64_t batch, const std::string& owner, const std::vector<const Punch*>& punches,
                const TerminalNote* note = nullptr);
    bool BatchCommitted(int64_t batch);
    // Takes a committed batch back out: its own rows and its batch row
    // (lines taken back out of the records file after all).
    void Forget(int64_t batch, const std::vector<const Punch*>& punches);

    // The terminal keys seen for a terminal row, learned at each download:
    // how a USB file's machine number finds the serial its punches were
    // recorded under. `machine` is the row's machine number text. Writes
    // only when the key's machine number or name changed (`now`: when).
    void NoteTerminal(const std::string& key, const std::string& machine, const std::string& name, int64_t now);
    std::vector<std::string> KeysOfMachine(const std::string& machine);
    std::vector<std::string> KeysOfName(const std::string& name);

    // Removes identities taken before `cutoff` (seconds since 1970, UTC),
    // and batch rows of that age, at most once per `everySeconds` of `now`;
    // returns the rows removed, or -1 when it was not yet time. A punch that
    // comes again after that is written again.
    int64_t Prune(int64_t cutoff, int64_t now, int64_t everySeconds = 86400);

    // Punches with a time in [from, to] (a missing bound is open), of
    // `keys` when given, in terminal and time order.
    std::vector<Punch> List(std::optional<int64_t> from, std::optional<int64_t> to,
                            const std::vector<std::string>& keys = {});

    int64_t Count();

private:
    void MakeSchema();
    void WriteNote(const TerminalNote& note, int64_t now);
    std::unique_ptr<db::Database> db_;
};

// A batch number no earlier batch of this ledger has: time and randomness,
// so two PCs writing one shared ledger do not meet either.
int64_t NewBatchNumber();
// The lowest batch number taken at `unixSeconds` or later.
int64_t BatchNumberAt(int64_t unixSeconds);

}  // namespace varnel

#pragma once
// Employees and their fingerprint templates from one ZK terminal to others,
// into the database table, and back from it to a terminal (a replaced or
// emptied one). Each write says, per terminal and per user, what was written,
// skipped (already there with the same templates) or refused, and why.
//
// Templates move only between terminals of one fingerprint algorithm version
// ("~ZKFPVersion"); a user whose templates are of another version is refused
// with both versions named, unless fingers are left out.
#include <cstddef>
#include <string>
#include <vector>

#include "people/template_store.h"
#include "sdk/session.h"

namespace varnel {

namespace db {
class Database;
}

struct TransferTerminal {
    std::string name;       // mName, for the report
    CurrentTerminal link;   // how to reach it (with its communication key)
};

enum class UserOutcome { kWritten, kSkipped, kRefused };

struct UserReport {
    std::string enrollment;
    UserOutcome outcome = UserOutcome::kRefused;
    size_t fingers = 0;  // templates written (kWritten) or compared (kSkipped)
    std::string why;     // kRefused: the reason; kWritten after a drop: how it was made whole
};

struct TerminalReport {
    std::string terminal;
    bool reached = false;
    std::string why;  // not reached, or dropped and not reached again
    std::string fpVersion;
    std::vector<UserReport> users;
    size_t Count(UserOutcome o) const;
};

struct TransferOptions {
    std::vector<std::string> numbers;  // empty: every user
    bool noFingers = false;            // user records only
};

// What a terminal holds, read in one pass: users with their templates.
struct TerminalContent {
    bool ok = false;
    std::string why;
    std::string fpVersion;
    std::vector<StoredUser> users;
};
TerminalContent ReadTerminalContent(const TransferTerminal& t);

// Writes `users` to `to`. A user may come in several versions (from the
// table); the one of `to`'s version is taken. `source` names where they came
// from in a refusal ("on A", "in the database").
TerminalReport WriteUsersTo(const TransferTerminal& to, const std::vector<StoredUser>& users, bool noFingers,
                            const std::string& source);

// Reads FROM once and writes each TO in turn. `source` says why FROM could
// not be read (then nothing is written and no report is given).
std::vector<TerminalReport> CopyUsers(const TransferTerminal& from, const std::vector<TransferTerminal>& to,
                                      const TransferOptions& options, TerminalContent& source);

// Reads T and stores its users and templates in the table.
TerminalContent PullUsers(const TransferTerminal& t, db::Database& db);

// Writes the table's users (all, or `options.numbers`) to T.
TerminalReport RestoreUsers(const TransferTerminal& t, db::Database& db, const TransferOptions& options);

// "written (2 fingers)", "skipped (already there, same templates)",
// "refused: <why>".
std::string OutcomeText(const UserReport& r);
// A terminal's report as lines: "TERMINAL<TAB>NUMBER<TAB>outcome" per user,
// then "TERMINAL: W written, S skipped, R refused[; why]".
std::string ReportLines(const TerminalReport& r);

// The ZK terminals of `rows` (the terminal list), as transfer ends.
std::vector<TransferTerminal> ZkTerminalsOf(const std::vector<TerminalRow>& rows);

}  // namespace varnel

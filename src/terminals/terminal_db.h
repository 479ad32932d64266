#pragma once
// The terminal table: SQLite file DB.sqlite in the application folder with the
// tables TRmachines and tblEmp. The connection is open only while the list is
// loaded (start-up, and the reload after the terminals are edited).
//
// The window, a scheduled `varnel-cli /AUTO` and an administrator's script use
// one application folder at the same time, so every connection to DB.sqlite
// is made by OpenDatabaseFile: it waits a bounded time for another process's
// lock and keeps the file in write-ahead-log mode, where readers go on while
// one writer commits.
#include <string>

#include "terminals/terminal_list.h"

struct sqlite3;

namespace varnel {

inline constexpr const char* kTerminalDbName = "DB.sqlite";

// How long a connection waits for a lock held by another process before the
// statement fails with "database is locked".
inline constexpr int kDbBusyTimeoutMs = 5000;

// Opens (creating when missing) the SQLite file at `path` the one way every
// user of DB.sqlite does: busy timeout kDbBusyTimeoutMs, write-ahead-log
// journal, the tables created when missing (CreateTerminalSchema). Returns
// nullptr with `why` set when the file cannot be used.
sqlite3* OpenDatabaseFile(const std::string& path, std::string& why);

// sqlite3_errmsg of `db`, saying how long it waited when the failure was a
// lock that another process held.
std::string DbErrorText(sqlite3* db);

// A write transaction begun with BEGIN IMMEDIATE, so a read-then-write (the
// next ID, then the INSERT) waits for the write lock up front instead of
// failing when another process committed in between. Rolls back unless
// Commit() succeeded. Throws ProcessingError when it cannot begin or commit.
class DbWriteTransaction {
public:
    explicit DbWriteTransaction(sqlite3* db);
    ~DbWriteTransaction();
    DbWriteTransaction(const DbWriteTransaction&) = delete;
    DbWriteTransaction& operator=(const DbWriteTransaction&) = delete;
    void Commit();

private:
    sqlite3* db_;
    bool open_ = false;
};

// Writes a consistent copy of the database at `from` to `to` (replaced as a
// whole, never left half-written) with SQLite's online backup: what other
// processes commit meanwhile is either wholly in the copy or not at all, and
// whatever still sits in the write-ahead log is included. False with `why`
// set when it cannot.
bool SnapshotDatabase(const std::string& from, const std::string& to, std::string& why);

// Opens AppFolder() + "DB.sqlite", creating the file and its tables when
// missing. Throws ProgramEnd after telling the operator when it cannot.
void OpenTerminalDb();
// Closes the connection; harmless when none is open.
void CloseTerminalDb();
// The open connection (nullptr when closed), for the table's other users.
sqlite3* TerminalDb();

// Fills `list` from TRmachines in ascending ID order, every row checked off
// with the icon "disconnect", and makes the first row the list's current row
// (the jobs layer makes it the current terminal too: LoadTerminals).
// Needs an open connection; throws ProcessingError when the query fails.
void LoadTerminalList(TerminalList& list = DevicesList());

// Creates the tables of a fresh database in `db`; idempotent, also when two
// processes create them at the same moment. Throws ProcessingError.
void CreateTerminalSchema(sqlite3* db);

}  // namespace varnel

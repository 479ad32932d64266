#pragma once
// The terminal table: tables TRmachines and tblEmp, in the application
// folder's SQLite file DB.sqlite, or on the organisation's PostgreSQL server
// when [Database] Url (or VARNEL_DATABASE_URL) names one. The connection is
// open only while the list is loaded (start-up, and the reload after the
// terminals are edited).
//
// The window, a scheduled `varnel-cli /AUTO` and an administrator's script
// (and, with a server, other PCs) use the tables at the same time, so every
// connection is made by OpenTerminalDatabase: it waits a bounded time for
// another program's lock and creates or upgrades the tables in one
// transaction.
#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "terminals/terminal_list.h"

struct sqlite3;

namespace varnel {

inline constexpr const char* kTerminalDbName = "DB.sqlite";

// How long a connection waits for a lock held by another process before the
// statement fails with "database is locked".
inline constexpr int kDbBusyTimeoutMs = 5000;

// The database of the terminal table, its tables created or upgraded: the
// server when one is configured, else `sqlitePath` (default: the application
// folder's DB.sqlite). Throws db::DbError when it cannot be used.
std::unique_ptr<db::Database> OpenTerminalDatabase(const std::string& sqlitePath = "");

// Creates the tables of a fresh database, or brings an older one up to date
// (the communication key, the site), in one transaction; one program at a
// time. Throws db::DbError.
void CreateTerminalSchema(db::Database& db);

// A raw SQLite connection to the file at `path` (created with the tables
// when missing), for what only SQLite does (the online backup): the same
// bounded wait for another process's lock and write-ahead log. Returns
// nullptr with `why` set when the file cannot be used.
sqlite3* OpenDatabaseFile(const std::string& path, std::string& why);

// sqlite3_errmsg of `db`, saying how long it waited when the failure was a
// lock that another process held.
std::string DbErrorText(sqlite3* db);

// A write transaction on a raw SQLite connection, begun with BEGIN
// IMMEDIATE. Rolls back unless Commit() succeeded. Throws ProcessingError
// when it cannot begin or commit.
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

// What messages call the database: the application folder's DB.sqlite, or
// "the database server" (never its connection text, which may hold a
// password), or config.ini when its [Database] Url is refused.
std::string TerminalDatabaseName();

// Opens the terminal table's database (OpenTerminalDatabase). Throws
// ProgramEnd after telling the operator when it cannot: a server that cannot
// be reached ends the program before anything is downloaded or cleared.
void OpenTerminalDb();
// Closes the connection; harmless when none is open.
void CloseTerminalDb();
// The open connection (nullptr when closed), for the table's other users.
db::Database* TerminalDb();

// The sites this PC handles: [Database] Site of config.ini, names separated
// by commas, blanks around them dropped. Empty: every terminal.
std::vector<std::string> ConfiguredSites();
// Whether a terminal of `site` is this PC's to handle.
bool HandlesSite(const std::vector<std::string>& sites, const std::string& site);

// Fills `list` from TRmachines in ascending ID order — only the terminals of
// this PC's sites (ConfiguredSites) — every row checked off with the icon
// "disconnect", and makes the first row the list's current row (the jobs
// layer makes it the current terminal too: LoadTerminals).
// Needs an open connection; throws ProcessingError when the query fails.
void LoadTerminalList(TerminalList& list = DevicesList());

}  // namespace varnel

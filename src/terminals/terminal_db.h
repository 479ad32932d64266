#pragma once
// The terminal table: SQLite file DB.sqlite in the application folder with the
// tables TRmachines and tblEmp. The connection is open only while the list is
// loaded (start-up, and the reload after the terminals are edited).
#include <string>

#include "terminals/terminal_list.h"

struct sqlite3;

namespace varnel {

inline constexpr const char* kTerminalDbName = "DB.sqlite";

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

// Creates the tables of a fresh database in `db` (idempotent).
void CreateTerminalSchema(sqlite3* db);

}  // namespace varnel

#pragma once
// Tables created on first use and upgraded in place, the same way on both
// engines: each part of the program (the terminal table, the ledger, ...)
// has a version in table SchemaVersions, and a list of steps, step i taking
// the part from version i to i + 1. The steps missing run in one
// transaction, so a database is never left half upgraded, and one program
// at a time runs them: two PCs starting together on a new database do not
// both create it.
#include <functional>
#include <string>
#include <vector>

#include "db/database.h"

namespace varnel::db {

using SchemaStep = std::function<void(Database&)>;

// Brings `part` up to steps.size(). A database newer than the program (a
// higher version) is left alone. Throws DbError.
void UpgradeSchema(Database& db, const std::string& part, const std::vector<SchemaStep>& steps);

// Inside a write transaction about to create tables: on PostgreSQL, waits
// for and takes the lock schema work is serialised with (released when the
// transaction ends), so that two programs do not create the same table at
// once; nothing on SQLite, whose write transaction is that lock already.
void LockSchemaForTransaction(Database& db);

// The version `part` has now (0: none yet).
int64_t SchemaVersion(Database& db, const std::string& part);

// Whether `table` has `column` (names as written in the SQL; PostgreSQL
// keeps them in lower case).
bool HasColumn(Database& db, const std::string& table, const std::string& column);
bool HasTable(Database& db, const std::string& table);

}  // namespace varnel::db

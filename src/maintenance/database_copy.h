#pragma once
// Moving an office: the shared tables (terminals, employees) copied from an
// application folder's SQLite file to a PostgreSQL database, or back. The
// target's tables are created when missing; a target that already holds
// rows is refused unless the copy is told to replace them. The copy is one
// transaction on the target, its row counts checked against the source's
// before it commits.
#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"

namespace varnel {

struct CopiedCount {
    std::string table;
    int64_t rows = 0;
};

struct CopyResult {
    bool ok = false;
    std::string error;                // why not, in plain words
    std::vector<CopiedCount> counts;  // per table, as found in the target after the copy
};

// Copies every shared table of `from` into `to`. `replace`: rows already in
// the target are deleted first (in the same transaction); otherwise a
// target holding any row is refused and left as it was.
CopyResult CopyDatabase(db::Database& from, db::Database& to, bool replace);

}  // namespace varnel

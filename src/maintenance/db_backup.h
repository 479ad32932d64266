#pragma once
// The database backup: a consistent snapshot of DB.sqlite (SQLite's online
// backup, so a write under way on another connection is either wholly in the
// copy or not at all) written as DB_BackUP.sqlite into a chosen folder
// through a temporary file that is synced and renamed.
#include <string>

namespace varnel {

inline constexpr const char* kBackupDbName = "DB_BackUP.sqlite";
inline constexpr const char* kBackupDone = "גיבוי בוצע בהצלחה";

struct BackupResult {
    bool ok = false;
    std::string target;  // the file written (or that would have been)
    std::string error;   // why not, in the operator's words
};

// Copies AppFolder() + "DB.sqlite" to `folder` + "/DB_BackUP.sqlite",
// replacing an earlier copy. A trailing "/" on `folder` is dropped. On any
// failure no file is left under the final name that was not there before,
// and the earlier copy, if any, stays as it was.
BackupResult BackupDatabase(const std::string& folder);
BackupResult BackupDatabaseFrom(const std::string& sourcePath, const std::string& folder);

// The message box text for `r`: kBackupDone, or why the backup failed.
std::string BackupMessage(const BackupResult& r);

}  // namespace varnel

#include "maintenance/db_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/app_folder.h"
#include "terminals/terminal_db.h"

namespace varnel {

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr int kBusyTries = 6;

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool SyncPath(const std::string& path, int flags, std::string& error) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        error = Errno("cannot open for sync");
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok) error = Errno("fsync");
    ::close(fd);
    return ok;
}

// Copies `src` into a new database file at `tmp` with the online backup.
bool CopySnapshot(const std::string& sourcePath, const std::string& tmp, std::string& error) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    bool ok = false;
    // The source is only read; it must exist (checked by the caller). It is
    // opened the one way every connection to DB.sqlite is.
    std::string why;
    int rc = SQLITE_OK;
    if (!(src = OpenDatabaseFile(sourcePath, why))) {
        // A database the program may only read can still be copied.
        rc = sqlite3_open_v2(sourcePath.c_str(), &src, SQLITE_OPEN_READONLY, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(src, kBusyTimeoutMs);
        } else {
            sqlite3_close(src);
            src = nullptr;
        }
    }
    if (!src) {
        error = "cannot open the database: " + why;
    } else if (sqlite3_open_v2(tmp.c_str(), &dst, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = std::string("cannot write the copy: ") + (dst ? sqlite3_errmsg(dst) : "out of memory");
    } else {
        sqlite3_busy_timeout(dst, kBusyTimeoutMs);
        sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
        if (!b) {
            error = std::string("cannot start the copy: ") + sqlite3_errmsg(dst);
        } else {
            // One step copies every page under one read transaction of the
            // source: a snapshot, whatever other connections do meanwhile.
            // A database held by another writer for longer than a few tries
            // of the busy timeout fails the backup rather than hanging it.
            int busyTries = 0;
            do {
                rc = sqlite3_backup_step(b, -1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
            } while (rc == SQLITE_OK || ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++busyTries < kBusyTries));
            const int finish = sqlite3_backup_finish(b);
            if (rc == SQLITE_DONE && finish == SQLITE_OK) {
                ok = true;
            } else {
                error = std::string("the copy failed: ") + sqlite3_errstr(rc == SQLITE_DONE ? finish : rc);
            }
        }
    }
    // The copy is a byte copy of the pages: a database whose pages are
    // damaged copies "fine". Only a copy that checks out is a backup.
    if (ok) {
        sqlite3_stmt* check = nullptr;
        std::string verdict = "the check could not run";
        if (sqlite3_prepare_v2(dst, "PRAGMA integrity_check(1)", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(check, 0);
            verdict = t ? reinterpret_cast<const char*>(t) : "";
        } else {
            verdict = sqlite3_errmsg(dst);
        }
        sqlite3_finalize(check);
        if (verdict != "ok") {
            error = "the database is damaged (" + verdict + "); the earlier backup is kept";
            ok = false;
        }
    }
    if (ok && sqlite3_close(dst) != SQLITE_OK) {
        error = "cannot close the copy";
        ok = false;
    } else if (!ok) {
        sqlite3_close(dst);
    }
    sqlite3_close(src);
    return ok;
}

}  // namespace

BackupResult BackupDatabaseFrom(const std::string& sourcePath, const std::string& folderIn) {
    BackupResult r;
    std::string folder = folderIn;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (folder.empty()) {
        r.error = "no folder chosen";
        return r;
    }
    r.target = folder + (folder == "/" ? "" : "/") + kBackupDbName;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        r.error = "the folder " + folder + " does not exist";
        return r;
    }
    if (::stat(sourcePath.c_str(), &st) != 0) {
        r.error = "the database " + sourcePath + " does not exist";
        return r;
    }
    // A name of our own in the target folder, so the rename stays within
    // one file system and two backups never share a temporary file.
    std::string tmp = r.target + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        r.error = Errno(("cannot write in " + folder).c_str());
        return r;
    }
    // The copy is as private as the database it copies.
    ::fchmod(fd, st.st_mode & 0777);
    ::close(fd);
    tmp = name.data();
    std::string error;
    bool ok = CopySnapshot(sourcePath, tmp, error) && SyncPath(tmp, O_RDONLY, error);
    if (ok && std::rename(tmp.c_str(), r.target.c_str()) != 0) {
        error = Errno("cannot rename the copy");
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        ::unlink((tmp + "-journal").c_str());
        r.error = error;
        return r;
    }
    // The rename itself must reach the disk.
    if (!SyncPath(folder, O_RDONLY | O_DIRECTORY, error)) {
        r.error = error;
        return r;
    }
    r.ok = true;
    return r;
}

BackupResult BackupDatabase(const std::string& folder) {
    // With the tables on a shared server there is no file here to copy, and
    // a copy of an old DB.sqlite would pass for a backup of them.
    bool server = false;
    try {
        server = !db::DatabaseUrl().empty();
    } catch (const db::DbError&) {
        server = true;
    }
    if (server) {
        BackupResult r;
        r.error = "the tables are on the database server; back it up there (pg_dump)";
        return r;
    }
    return BackupDatabaseFrom(AppFolder() + kTerminalDbName, folder);
}

std::string BackupMessage(const BackupResult& r) {
    if (r.ok) return kBackupDone;
    return "הגיבוי נכשל: " + r.error;
}

}  // namespace varnel

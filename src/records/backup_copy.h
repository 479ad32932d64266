#pragma once
// Durable file helpers of the download run: a terminal is cleared only after
// what it gave us is on disk, in the records file and in its backup copy.
#include <string>

namespace varnel {

// "yymmdd-hhmm" of the local time `t` (seconds since 1970).
std::string BackupStamp(long long t);

// Copies `from` whole to `to` through a temporary file in the same folder,
// synced to disk and renamed over `to`, then syncs the folder: a crash leaves
// either the old copy or the new, never a torn one. Throws ProcessingError.
void DurableCopy(const std::string& from, const std::string& to);

// Copies `from` whole to `to` through a temporary file renamed over it, with
// no fsync: for copies of a file that is durable already, synced together
// later by SyncFile. Throws ProcessingError.
void QuickCopy(const std::string& from, const std::string& to);

// fsync of a file by its name. Throws ProcessingError.
void SyncFile(const std::string& path);

// fsync of a folder, so that a file created or renamed in it survives a crash.
void SyncFolder(const std::string& folder);

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

// Throws ProcessingError (file error) naming `what`, `path` and errno.
[[noreturn]] void FileError(const std::string& what, const std::string& path);

}  // namespace varnel

#include "push/push_records.h"

#include <sys/stat.h>

#include "app/activity_log.h"
#include "app/config.h"
#include "app/errors.h"
#include "records/backup_copy.h"
#include "records/buffered_file.h"
#include "records/record_line.h"
#include "records/records_journal.h"
#include "records/run_lock.h"

namespace varnel::push {

namespace {

constexpr const char* kSecondaryName = "TANEXAL.txt";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string Pad3(const std::string& machine) {
    return machine.size() >= 3 ? machine : std::string(3 - machine.size(), '0') + machine;
}

}  // namespace

RecordsWriter::RecordsWriter(std::string appFolder, int lockWaitSeconds)
    : appFolder_(std::move(appFolder)), lockWaitSeconds_(lockWaitSeconds) {}

uint64_t RecordsWriter::LinesWritten() const {
    std::lock_guard lock(mutex_);
    return written_;
}

void RecordsWriter::Write(const PushTerminal& t, const std::vector<PushPunch>& punches) {
    std::lock_guard lock(mutex_);
    RunLock runLock;
    std::string error;
    if (!runLock.Acquire(appFolder_, lockWaitSeconds_, error))
        throw ProcessingError(ProcessingError::kFileError, "the records file is busy: " + error);
    RecordsJournal journal(appFolder_);
    // What a run (ours or another program's) cut short is settled first.
    const auto recovery = journal.Recover();
    for (const auto& note : recovery.notes) WriteLog(note);

    const bool nexal = Cfg().FileFormat == "NEXAL+ROMIT";
    const std::string path = Cfg().FileName;
    const std::string second = appFolder_ + kSecondaryName;
    std::vector<std::string> paths{path};
    if (nexal) paths.push_back(second);
    journal.Begin(t.name, paths);
    BufferedFile records, secondary;
    const bool recordsCreated = !Exists(path), secondaryCreated = nexal && !Exists(second);
    try {
        if (!records.OpenAppend(path)) throw ProcessingError(ProcessingError::kFileError, "cannot open " + path);
        if (nexal && !secondary.OpenAppend(second))
            throw ProcessingError(ProcessingError::kFileError, "cannot open " + second);
        const RecordFiles files{&records, nexal ? &secondary : nullptr};
        const std::string terminal = Pad3(t.machine);
        for (const auto& p : punches)
            WriteRecordLine(terminal, p.pin, p.state, std::to_string(p.year), std::to_string(p.month),
                            std::to_string(p.day), std::to_string(p.hour), std::to_string(p.minute),
                            std::to_string(p.second), p.workCode.empty() ? "0" : p.workCode, files);
        records.Sync();
        records.Close();
        if (nexal) {
            secondary.Sync();
            secondary.Close();
        }
        if (recordsCreated) SyncFolder(FolderOf(path));
        if (secondaryCreated) SyncFolder(FolderOf(second));
    } catch (const ProcessingError& e) {
        records.Abandon();
        secondary.Abandon();
        std::string why;
        if (!journal.Rollback(why))
            WriteLog("Lines of push terminal '" + t.name + "' could not be taken back: " + why +
                     "; the next start tries again");
        throw;
    }
    journal.Finish();
    journal.Close();
    written_ += punches.size();
}

}  // namespace varnel::push

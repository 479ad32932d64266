#include "push/push_records.h"

#include "app/errors.h"
#include "ledger/punch.h"
#include "records/punch_batch.h"
#include "records/run_lock.h"

namespace varnel::push {

namespace {

std::string Pad3(const std::string& machine) {
    return machine.size() >= 3 ? machine : std::string(3 - machine.size(), '0') + machine;
}

// The work code as the standalone download writes it (a number, "0" for
// none), so a punch taken both ways has one identity.
std::string WorkCodeOf(const std::string& text) {
    const size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
}

}  // namespace

PushPunchWriter::PushPunchWriter(std::string appFolder, int lockWaitSeconds)
    : appFolder_(std::move(appFolder)), lockWaitSeconds_(lockWaitSeconds) {}

uint64_t PushPunchWriter::Written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

uint64_t PushPunchWriter::Skipped() const {
    std::lock_guard lock(mutex_);
    return skipped_;
}

void PushPunchWriter::Write(const PushTerminal& t, const std::vector<PushPunch>& pushed) {
    std::vector<Punch> punches;
    punches.reserve(pushed.size());
    // The terminal is the same ZK terminal whether it pushes or is called:
    // its serial number keys its punches either way.
    const std::string key = ZkTerminalKey(t.serial);
    const std::string terminal = Pad3(t.machine);
    for (const auto& p : pushed) {
        Punch q;
        q.terminalKey = key;
        q.enrollment = p.pin;
        if (!WallSeconds(p.year, p.month, p.day, p.hour, p.minute, p.second, q.time))
            throw ProcessingError(ProcessingError::kFileError, "a punch time that is no calendar time: " + p.TimeText());
        q.state = p.state;
        q.verify = p.verify;
        q.workCode = WorkCodeOf(p.workCode);
        q.terminal = terminal;
        punches.push_back(std::move(q));
    }
    std::lock_guard lock(mutex_);
    RunLock runLock;
    std::string error;
    if (!runLock.Acquire(appFolder_, lockWaitSeconds_, error))
        throw ProcessingError(ProcessingError::kFileError, "the records file is busy: " + error);
    const BatchOutcome o = WritePunchBatch(t.name, punches);
    RecordsWriter::Report(t.name, o);
    written_ += static_cast<uint64_t>(o.written);
    skipped_ += static_cast<uint64_t>(o.skipped);
}

}  // namespace varnel::push

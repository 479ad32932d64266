#pragma once
// The receiver's punch sink: a registered terminal's batch goes through the
// punch ledger into the records file in the configured format (known punches
// skipped, lines durable, ledger committed: records/punch_batch.h), under
// the application folder's run lock, shared with "/AUTO", the window and USB
// imports and taken per batch, briefly. Write returns once the batch is
// durable; only then is the terminal told OK:<n>.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "push/push_protocol.h"
#include "terminals/push_store.h"

namespace varnel::push {

class PushPunchWriter {
public:
    // `lockWaitSeconds`: how long a batch waits for a download that holds the
    // folder's run lock before it is refused (the terminal sends it again).
    PushPunchWriter(std::string appFolder, int lockWaitSeconds);

    // Throws ProcessingError (or DbError) when the lines could not be made
    // durable; then none of them stay in the file or the ledger.
    void Write(const PushTerminal& t, const std::vector<PushPunch>& punches);

    // Lines written and punches skipped as already taken, since the start.
    uint64_t Written() const;
    uint64_t Skipped() const;

private:
    std::string appFolder_;
    int lockWaitSeconds_;
    mutable std::mutex mutex_;  // one batch at a time in this process
    uint64_t written_ = 0, skipped_ = 0;
};

}  // namespace varnel::push

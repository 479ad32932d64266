#pragma once
// The receiver's punch sink: a registered terminal's batch goes into the
// records file in the configured format, whole or not at all, under the
// application folder's run lock (shared with "/AUTO", the window and USB
// imports; taken per batch, briefly), and is durable (fsync) when Write
// returns.
#include <mutex>
#include <string>
#include <vector>

#include "push/push_protocol.h"
#include "terminals/push_store.h"

namespace varnel::push {

class RecordsWriter {
public:
    // `lockWaitSeconds`: how long a batch waits for a download that holds the
    // folder's run lock before it is refused (the terminal sends it again).
    RecordsWriter(std::string appFolder, int lockWaitSeconds);

    // Throws ProcessingError when the lines could not be made durable; then
    // none of them stay in the file.
    void Write(const PushTerminal& t, const std::vector<PushPunch>& punches);

    uint64_t LinesWritten() const;

private:
    std::string appFolder_;
    int lockWaitSeconds_;
    mutable std::mutex mutex_;  // one batch at a time in this process
    uint64_t written_ = 0;
};

}  // namespace varnel::push

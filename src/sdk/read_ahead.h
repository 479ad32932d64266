#pragma once
// Terminals of a run connected and read ahead of their turn, so that a dead
// or slow terminal waits beside the others instead of before them, while the
// run still handles each in list order on its own thread.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/session.h"

namespace varnel {

namespace zk {
class ZkClient;
}

// Runs work(0..count-1) in index order, at most `width` at once, no further
// than a few widths ahead of the index in hand, and none while the work done
// ahead and not yet handled holds `budget` bytes or more (work(k) returns
// what it holds): bounds on what is held open and in memory. Width 1 starts
// no thread: Wait(k) runs work(k) itself, so a run walks its list exactly
// one terminal after the other.
class ReadAhead {
public:
    // One terminal's largest log: a run holds about that much read ahead.
    static constexpr size_t kDefaultBudget = size_t{64} << 20;

    ReadAhead(size_t count, int width, std::function<size_t(size_t)> work, size_t budget = kDefaultBudget);
    ~ReadAhead();  // no new work starts; waits for what is under way
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Returns once work(k) has run; throws what it threw. Indexes are taken
    // in increasing order.
    void Wait(size_t k);
    // No work starts after this; what is under way ends on its own.
    void Stop();

    // How far ahead of the index in hand work may start, in widths.
    static constexpr size_t kAheadWidths = 4;

private:
    void Worker();

    const size_t count_;
    const size_t width_;
    std::function<size_t(size_t)> work_;
    const size_t budget_;
    size_t held_ = 0;      // bytes held by work done ahead, not yet handled
    size_t released_ = 0;  // indexes below this are handled
    std::vector<size_t> weight_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;     // next index to start
    size_t inHand_ = 0;   // index the run waits for or handles
    bool stopping_ = false;
    std::vector<char> done_;
    std::vector<std::exception_ptr> errors_;
    std::vector<std::thread> threads_;
};

// A ZK terminal's session opened and its log read, off the run's thread,
// with no status line: the run reports it when the terminal's turn comes.
struct ZkAhead {
    std::unique_ptr<zk::ZkClient> client;
    bool open = false;
    int32_t openError = 0;   // zkLastError of a failed open
    bool tft = false;
    bool read = false;       // zkReadAllPunches delivered a log
    int32_t readError = 0;   // zkLastError when it did not (0: empty)

    ZkAhead();
    ~ZkAhead();
    ZkAhead(ZkAhead&&) noexcept;
    ZkAhead& operator=(ZkAhead&&) noexcept;
};

// Timeouts taken once per run and handed to every session it opens.
struct ZkTimeouts {
    int32_t connectMs = 0;
    int32_t replyMs = 0;
};
ZkTimeouts ReadZkTimeouts();

// Opens `c` on a client of its own; with `readLog`, also reads its log.
ZkAhead OpenZkAhead(const CurrentTerminal& c, const ZkTimeouts& timeouts, bool readLog);

}  // namespace varnel

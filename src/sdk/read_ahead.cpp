#include "sdk/read_ahead.h"

#include <algorithm>

#include "app/run_stop.h"
#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_settings.h"

namespace varnel {

ReadAhead::ReadAhead(size_t count, int width, std::function<size_t(size_t)> work, size_t budget)
    : count_(count),
      width_(static_cast<size_t>(std::max(width, 1))),
      work_(std::move(work)),
      budget_(budget),
      weight_(count, 0),
      done_(count, 0),
      errors_(count) {
    if (width_ == 1) return;
    const size_t threads = std::min(width_, count_);
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Worker(); });
}

ReadAhead::~ReadAhead() {
    Stop();
    for (auto& t : threads_) t.join();
}

void ReadAhead::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
}

void ReadAhead::Worker() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            return stopping_ || next_ >= count_ || (next_ < inHand_ + kAheadWidths * width_ && held_ < budget_);
        });
        if (stopping_ || next_ >= count_) return;
        const size_t k = next_++;
        lock.unlock();
        std::exception_ptr error;
        size_t weight = 0;
        try {
            weight = work_(k);
        } catch (...) {
            error = std::current_exception();  // the run meets it in its turn
        }
        lock.lock();
        errors_[k] = error;
        weight_[k] = weight;
        held_ += weight;
        done_[k] = 1;
        changed_.notify_all();
    }
}

void ReadAhead::Wait(size_t k) {
    if (k >= count_) return;
    if (width_ == 1) {
        work_(k);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    inHand_ = k;
    for (; released_ < k; ++released_) held_ -= weight_[released_];
    changed_.notify_all();
    // A stop before work k started leaves it to nobody: run it here.
    changed_.wait(lock, [&] { return done_[k] || (stopping_ && next_ <= k); });
    if (done_[k]) {
        if (errors_[k]) std::rethrow_exception(errors_[k]);
        return;
    }
    next_ = std::max(next_, k + 1);
    lock.unlock();
    work_(k);
}

ZkAhead::ZkAhead() = default;
ZkAhead::~ZkAhead() = default;
ZkAhead::ZkAhead(ZkAhead&&) noexcept = default;
ZkAhead& ZkAhead::operator=(ZkAhead&&) noexcept = default;

ZkTimeouts ReadZkTimeouts() {
    ZkTimeouts t{zk::kDefaultConnectTimeoutMs, zk::kDefaultReplyTimeoutMs};
    zk::ReadTimeoutSettings(t.connectMs, t.replyMs);
    return t;
}

ZkAhead OpenZkAhead(const CurrentTerminal& c, const ZkTimeouts& timeouts, bool readLog) {
    ZkAhead a;
    a.client = std::make_unique<zk::ZkClient>();
    a.client->SetTimeouts(timeouts.connectMs, timeouts.replyMs);
    // A stop ends a transfer under way at once: nothing of this terminal is
    // written yet, so its punches stay on it.
    a.client->SetStopCheck([] { return StopRequested(); });
    const int32_t machine = c.MachineNumber();
    a.open = OpenZkSession(*a.client, c);
    if (!a.open) {
        a.client->zkLastError(a.openError);
        return a;
    }
    a.tft = a.client->zkIsTftDevice(machine);
    if (readLog) {
        a.read = a.client->zkReadAllPunches(machine);
        if (!a.read) a.client->zkLastError(a.readError);
    }
    return a;
}

}  // namespace varnel

#include "zk_events.h"

#include <algorithm>

namespace varnel::sim::zk {

bool EventSink::Write(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mu);
    return alive && write && write(data, size);
}

bool EventSink::SendEvent(uint16_t code, const Bytes& data) {
    // An event packet carries its code in the session field and reply number 0.
    const Bytes payload = MakePayload(kCmdRegEvent, code, 0, data);
    if (!framed) return Write(payload.data(), payload.size());
    Bytes wire = FramePrefix(payload.size());
    wire.insert(wire.end(), payload.begin(), payload.end());
    return Write(wire.data(), wire.size());
}

void EventSink::Close() {
    std::lock_guard<std::mutex> lock(mu);
    alive = false;
}

void EventHub::Subscribe(const std::shared_ptr<EventSink>& sink, uint16_t session, uint32_t flags) {
    std::lock_guard<std::mutex> lock(mu_);
    sink->flags = flags;
    sink->session = session;
    sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(),
                                [&](const std::weak_ptr<EventSink>& w) {
                                    auto s = w.lock();
                                    return !s || s == sink;
                                }),
                 sinks_.end());
    if (flags) sinks_.push_back(sink);
}

void EventHub::SendNow(const std::shared_ptr<EventSink>& sink, uint16_t code, const Bytes& data) {
    uint32_t flags = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        flags = sink->flags;
    }
    if (flags & code) sink->SendEvent(code, data);
}

void EventHub::Broadcast(uint16_t code, Bytes data) {
    After(0, [this, code, data = std::move(data)] {
        std::vector<std::shared_ptr<EventSink>> targets;
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (const auto& w : sinks_)
                if (auto s = w.lock()) targets.push_back(std::move(s));
        }
        for (const auto& s : targets) SendNow(s, code, data);
    });
}

void EventHub::Send(const std::weak_ptr<EventSink>& sink, uint16_t code, Bytes data) {
    After(0, [this, sink, code, data = std::move(data)] {
        if (auto s = sink.lock()) SendNow(s, code, data);
    });
}

void EventHub::After(int delayMs, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    // Jobs due at the same moment run in the order they were given.
    jobs_.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), std::move(fn));
    cv_.notify_all();
}

void EventHub::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
        jobs_.clear();
        cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void EventHub::Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
        if (jobs_.empty()) {
            cv_.wait(lock);
            continue;
        }
        const auto due = jobs_.begin()->first;
        if (std::chrono::steady_clock::now() < due) {
            cv_.wait_until(lock, due);
            continue;
        }
        auto fn = std::move(jobs_.begin()->second);
        jobs_.erase(jobs_.begin());
        lock.unlock();
        fn();
        lock.lock();
    }
}

}  // namespace varnel::sim::zk

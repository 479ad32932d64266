#pragma once
// Real-time events of the simulated ZK terminal: the sessions that
// registered for them (CMD_REG_EVENT) and one thread that sends events and
// runs the timed steps of an enrollment.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zk_wire.h"

namespace varnel::sim::zk {

// Event codes (the session field of an event packet, and the flags a
// client registers with). 64, the card event, is ours: the public table has
// no card event.
enum EventCode : uint16_t {
    kEvAttLog = 1,
    kEvFinger = 2,
    kEvEnrollUser = 4,
    kEvEnrollFinger = 8,
    kEvCard = 64,
    kEvVerify = 128,
    kEvFingerScore = 256,
};

// Where a session's packets go. The session's answers and the events share
// one lock so that packets never interleave on a stream.
struct EventSink {
    std::mutex mu;
    bool alive = true;  // false once the session is gone: nothing more is written
    bool framed = true;  // TCP: frame prefix before each packet
    std::function<bool(const uint8_t*, size_t)> write;
    uint32_t flags = 0;  // events the session registered for (guarded by EventHub)
    uint16_t session = 0;

    // Writes bytes under the lock; false when the session is gone or the write failed.
    bool Write(const uint8_t* data, size_t size);
    // Sends one event packet.
    bool SendEvent(uint16_t code, const Bytes& data);
    // Ends the session's writing for good.
    void Close();
};

class EventHub {
public:
    ~EventHub() { Stop(); }
    void Subscribe(const std::shared_ptr<EventSink>& sink, uint16_t session, uint32_t flags);
    // Sends `code` with `data` to every session registered for it, on the hub's thread.
    void Broadcast(uint16_t code, Bytes data);
    // Sends to one session when it registered for `code`, on the hub's thread.
    void Send(const std::weak_ptr<EventSink>& sink, uint16_t code, Bytes data);
    // Runs `fn` on the hub's thread after `delayMs`.
    void After(int delayMs, std::function<void()> fn);
    void Stop();

private:
    void Loop();
    void SendNow(const std::shared_ptr<EventSink>& sink, uint16_t code, const Bytes& data);

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::weak_ptr<EventSink>> sinks_;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> jobs_;
    std::thread thread_;
    bool stopping_ = false;
};

}  // namespace varnel::sim::zk

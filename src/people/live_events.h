#pragma once
// The live event monitor and fingerprint enrollment of frmEvents and
// `varnel-cli events`/`enroll`: its own ZK connection to the current
// terminal, each event as the window's Hebrew line, and the enrollment that
// starts finger k+1 only after the terminal's result for finger k.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/zk/zk_client.h"

namespace varnel {

// The event's line in txtEvent (without the line end).
std::string EventLine(const zk::ZkEvent& e);

inline constexpr const char* kEnrollStartedLine = "התחלת רישום . אנא העבר את האצבע 3 פעמים";
// The default bounded wait for one finger's result, in seconds (config.ini
// [Config] EnrollWaitSeconds).
inline constexpr int32_t kDefaultEnrollWaitSeconds = 60;
int32_t EnrollWaitSeconds();

struct EnrollRequest {
    std::string number;
    std::string name;
    int fingers = 0;
    int32_t privilege = 0;  // 0 user, 3 manager
    int32_t waitMs = kDefaultEnrollWaitSeconds * 1000;
};

enum class EnrollOutcome { kDone, kUserRefused, kFingerNotStarted, kNoResult, kFingerFailed, kStopped };

class LiveEvents {
public:
    using LineFn = std::function<void(const std::string&)>;
    // Lines (events, enrollment steps, failures) go to `onLine`, on the
    // thread that talks to the terminal.
    explicit LiveEvents(LineFn onLine);
    ~LiveEvents();
    LiveEvents(const LiveEvents&) = delete;
    LiveEvents& operator=(const LiveEvents&) = delete;

    // --- on the calling thread (varnel-cli) ---
    // The window's own TRconnect: zkOpenNetwork twice, then zkRegisterEvents
    // (machine number, 32767) when the second succeeded.
    bool Connect(const std::string& ip, int32_t machine);
    // Waits for events for `ms`; false when the connection is gone.
    bool Wait(int32_t ms);
    EnrollOutcome Enroll(const EnrollRequest& request);

    // --- on a thread of its own (the window): nothing here blocks ---
    void Start(const std::string& ip, int32_t machine);
    void PostEnroll(const EnrollRequest& request);
    // Ends the thread (and any enrollment) and closes the connection.
    void Stop();

    zk::ZkClient& Client() { return zk_; }

private:
    void OnEvent(const zk::ZkEvent& e);
    // Waits until the result of the finger started last, the deadline, or
    // a stop; true when the result came.
    bool WaitForResult(int32_t waitMs, uint64_t after);
    void Loop(std::string ip, int32_t machine);
    template <typename Say>
    EnrollOutcome NoResult(int finger, const std::string& seconds, const Say& say);

    zk::ZkClient zk_;
    LineFn onLine_;
    int32_t machine_ = 0;
    // Thread that talks to the terminal only: results seen so far and the
    // last one; lines held while a finger is being started, so that the
    // started line comes before what the terminal reports about it.
    uint64_t results_ = 0;
    int32_t lastResult_ = 0;
    bool holding_ = false;
    std::vector<std::string> held_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<EnrollRequest> jobs_;
};

}  // namespace varnel

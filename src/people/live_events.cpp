#include "people/live_events.h"

#include <chrono>
#include <optional>

#include "app/activity_log.h"
#include "app/config.h"
#include "sdk/zk/zk_error_words.h"
#include "sdk/zk/zk_name_encoding.h"
#include "sdk/zk/zk_protocol.h"

namespace varnel {

namespace {

constexpr int32_t kZkPort = 4370;
constexpr int32_t kAllEvents = 32767;
// How long one wait for events lasts before the thread looks at its jobs.
constexpr int32_t kSliceMs = 100;

std::string StateText(int32_t state) {
    if (state == 0) return "כניסה";
    if (state == 1) return "יציאה";
    return {};
}

std::string MethodText(int32_t method) {
    switch (method) {
        case 0: return "סיסמה";
        case 1: return "אצבע";
        case 2: return "כרטיס";
        default: return {};
    }
}

}  // namespace

std::string EventLine(const zk::ZkEvent& e) {
    using K = zk::ZkEvent::Kind;
    const auto n = [](int64_t v) { return std::to_string(v); };
    switch (e.kind) {
        case K::kCard:
            return "העברת כרטיס:" + n(e.card);
        case K::kVerify:
            if (e.userId == -1) return "העברת טביעת אצבע: עובד לא מזוהה ";
            if (e.userId >= 99999) return "העברת כרטיס רשום: מספר כרטיס  " + n(e.userId);
            return "העברת טביעת אצבע: עובד מספר " + n(e.userId);
        case K::kAttendance:
            return "רשומת נוכחות: מס. עובד: " + e.enrollment + " , מצב: " + StateText(e.state) +
                   " , זיהוי: " + MethodText(e.verify) + " , תאריך/שעה: " + n(e.day) + "/" + n(e.month) + "/" +
                   n(e.year) + " " + n(e.hour) + ":" + n(e.minute) + ":" + n(e.second);
        case K::kNewUser:
            return "רישום עובד חדש: מספר עובד " + e.enrollment;
        case K::kEnrollFinger:
            return std::string(e.result == 0 ? "רישום טביעת אצבע חדשה: מספר עובד: " : "רישום עובד חדש נכשל: מספר עובד: ") +
                   e.enrollment + " , מס. טביעת אצבע: " + n(e.finger) + " , תוצאה: " + n(e.result) +
                   " , גודל תבנית: " + n(e.templateSize);
        case K::kFingerScore:
            return "SCORE=" + n(e.score);
    }
    return {};
}

int32_t EnrollWaitSeconds() {
    return static_cast<int32_t>(ConfigWholeNumber("EnrollWaitSeconds", 1, 3600, kDefaultEnrollWaitSeconds));
}

LiveEvents::LiveEvents(LineFn onLine) : onLine_(std::move(onLine)) {
    zk_.SetEventHandler([this](const zk::ZkEvent& e) { OnEvent(e); });
}

LiveEvents::~LiveEvents() { Stop(); }

void LiveEvents::OnEvent(const zk::ZkEvent& e) {
    if (e.kind == zk::ZkEvent::Kind::kEnrollFinger) {
        ++results_;
        lastResult_ = e.result;
    }
    if (holding_) {
        held_.push_back(EventLine(e));
    } else if (onLine_) {
        onLine_(EventLine(e));
    }
}

bool LiveEvents::Connect(const std::string& ip, int32_t machine) {
    machine_ = machine;
    zk_.zkOpenNetwork(ip, kZkPort);
    if (!zk_.zkOpenNetwork(ip, kZkPort)) return false;
    zk_.zkRegisterEvents(machine, kAllEvents);
    return zk_.IsConnected();
}

bool LiveEvents::Wait(int32_t ms) { return zk_.zkWaitEvents(ms); }

bool LiveEvents::WaitForResult(int32_t waitMs, uint64_t after) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (results_ <= after) {
        if (stop_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!zk_.zkWaitEvents(static_cast<int32_t>(left.count() < kSliceMs ? left.count() : kSliceMs))) return false;
    }
    return true;
}

template <typename Say>
EnrollOutcome LiveEvents::NoResult(int finger, const std::string& seconds, const Say& say) {
    if (stop_) return EnrollOutcome::kStopped;
    if (!zk_.IsConnected()) {
        say("החיבור לשעון נותק לפני התוצאה של אצבע " + std::to_string(finger) + "; ההטמעה הופסקה");
    } else {
        say("לא התקבלה תוצאה לאצבע " + std::to_string(finger) + " תוך " + seconds + " שניות; ההטמעה הופסקה");
    }
    return EnrollOutcome::kNoResult;
}

EnrollOutcome LiveEvents::Enroll(const EnrollRequest& r) {
    const auto say = [this](const std::string& line) {
        WriteLog(line);
        if (onLine_) onLine_(line);
    };
    lastResult_ = 0;
    if (const std::string why = zk::NameRefusal(r.name, zk::ReadNameEncoding(), zk_.zkIsTftDevice(machine_));
        !why.empty()) {
        say(why);
        return EnrollOutcome::kUserRefused;
    }
    if (!zk_.zkSetUserInfoText(machine_, r.number, r.name, "", r.privilege, true)) {
        int32_t code = 0;
        zk_.zkLastError(code);
        say("רישום העובד " + r.number + " בשעון נכשל: " + zk::ErrorWords(code));
        return EnrollOutcome::kUserRefused;
    }
    bool anyFailed = false;
    const std::string seconds = std::to_string((r.waitMs + 999) / 1000);
    for (int finger = 0; finger < r.fingers; ++finger) {
        // The terminal's result for a finger may come while it is still
        // being started; counting results, none is missed.
        const uint64_t before = results_;
        holding_ = true;
        const bool started = zk_.zkStartEnrollText(r.number, finger, 1);
        holding_ = false;
        if (started && onLine_) onLine_(kEnrollStartedLine);
        for (const auto& line : held_)
            if (onLine_) onLine_(line);
        held_.clear();
        if (!started) {
            int32_t code = 0;
            zk_.zkLastError(code);
            say("אצבע " + std::to_string(finger) + " לא התחילה: " + zk::ErrorWords(code) + "; ההטמעה הופסקה");
            return EnrollOutcome::kFingerNotStarted;
        }
        // Finger k+1 starts only after the terminal's result for finger k.
        if (!WaitForResult(r.waitMs, before)) return NoResult(finger, seconds, say);
        if (lastResult_ != 0) anyFailed = true;
    }
    return anyFailed ? EnrollOutcome::kFingerFailed : EnrollOutcome::kDone;
}

void LiveEvents::Start(const std::string& ip, int32_t machine) {
    Stop();
    stop_ = false;
    thread_ = std::thread([this, ip, machine] { Loop(ip, machine); });
}

void LiveEvents::PostEnroll(const EnrollRequest& request) {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(request);
    cv_.notify_all();
}

void LiveEvents::Stop() {
    stop_ = true;
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LiveEvents::Loop(std::string ip, int32_t machine) {
    Connect(ip, machine);
    while (!stop_) {
        std::optional<EnrollRequest> job;
        {
            std::unique_lock<std::mutex> lock(mu_);
            if (!jobs_.empty()) {
                job = jobs_.front();
                jobs_.pop_front();
            } else if (!zk_.IsConnected()) {
                // No connection: no events; wait for work or the end.
                cv_.wait_for(lock, std::chrono::milliseconds(500));
                continue;
            }
        }
        if (job) {
            Enroll(*job);
            continue;
        }
        zk_.zkWaitEvents(kSliceMs);
    }
    zk_.zkDisconnect();
}

}  // namespace varnel

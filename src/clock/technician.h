#pragma once
// The technician's one-press set-up of a new ZK terminal reached by its IP
// address: two technician settings, the date format DD/MM/YY, the clock, the
// seven function keys (IN at 04:00, OUT at 12:00 every day) and the closing
// call. Behind the technician password.
#include <functional>
#include <string>

namespace varnel {

namespace zk {
class ZkClient;
}

// [Config] TechnicianPassword of config.ini ("4826" when absent).
std::string TechnicianPassword();
// True only for exactly the password, every character and case.
bool TechnicianPasswordMatches(const std::string& typed);

inline constexpr const char* kTechnicianDefaultIp = "10.0.0.5";
inline constexpr const char* kTechnicianDone = "עדכון הסתיים.";

struct TechnicianResult {
    bool connected = false;
    int failedSteps = 0;
    std::string firstFailed;  // the name of the first step the terminal did not take
    bool Ok() const { return connected && failedSteps == 0; }
};

// The final text of the window's progress label after a press that
// connected: kTechnicianDone, or the line naming the first failed step.
std::string TechnicianFinalText(const TechnicianResult& result);

// Connects `client` to `ip` (port 4370 unless the text names one) and sends
// every step, whatever the one before it answered. `info` gets each step's
// text as it is sent, then the final text. An unreachable terminal ends it at
// once: connected false, `info` not called.
TechnicianResult TechnicianUpdate(zk::ZkClient& client, const std::string& ip,
                                  const std::function<void(const std::string&)>& info);

}  // namespace varnel

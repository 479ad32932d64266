// Daylight saving: the two change-over moments a terminal keeps
// (docs/zk-protocol.md §11).
#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_option_text.h"
#include "sdk/zk/zk_protocol.h"

namespace varnel::zk {

namespace {

constexpr const char* kSupportOption = "DaylightSavingTimeOn";
constexpr const char* kStartOption = "DaylightSavingTime";
constexpr const char* kEndOption = "StandardTime";

}  // namespace

bool SafeOptionText(const std::string& text, size_t limit) {
    if (text.size() > limit) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '=') return false;
    return true;
}

bool AllDigits(const std::string& text, size_t n) {
    if (text.size() != n) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool ZkClient::zkReadDaylightSaving(int32_t, int16_t, std::string& start, std::string& end) {
    std::string s, e;
    if (!ReadOption(kStartOption, s) || !ReadOption(kEndOption, e)) return false;
    start = s;
    end = e;
    return true;
}

bool ZkClient::zkSetDaylightSaving(int32_t, int32_t support, const std::string& start, const std::string& end) {
    // Only eight digits go out; the terminal judges whether they name a
    // real moment.
    if (!AllDigits(start, 8) || !AllDigits(end, 8)) return Refuse(err::kInvalidArgument);
    return WriteOption(kSupportOption, std::to_string(support)) && WriteOption(kStartOption, start) &&
           WriteOption(kEndOption, end);
}

}  // namespace varnel::zk

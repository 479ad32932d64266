// Work (project) codes kept on the terminal (docs/zk-protocol.md §11). The
// text forms serve "TFT" terminals, the number forms "LCD" ones; both travel
// the same way, the terminal keeping what its kind can hold.
#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_option_text.h"
#include "sdk/zk/zk_protocol.h"

namespace varnel::zk {

namespace {

constexpr int32_t kMaxCode = 99998;
constexpr size_t kMaxText = 64;

std::string CodeOption(int32_t code) { return "WorkCode_" + std::to_string(code); }
bool ValidCode(int32_t code) { return code >= 1 && code <= kMaxCode; }

}  // namespace

bool ZkClient::zkGetWorkCodeText(int32_t code, std::string& text) {
    if (!ValidCode(code)) return Refuse(err::kInvalidArgument);
    std::string value;
    if (!ReadOption(CodeOption(code), value)) return false;
    text = value;
    return true;
}

bool ZkClient::zkGetWorkCode(int32_t code, int32_t& number) {
    std::string text;
    if (!zkGetWorkCodeText(code, text)) return false;
    int32_t v = 0;
    if (!ParseInt32(text, v)) return Refuse(err::kBadData);
    number = v;
    return true;
}

bool ZkClient::zkSetWorkCodeText(int32_t code, const std::string& text) {
    // An empty text would read as a delete.
    if (!ValidCode(code) || text.empty() || !SafeOptionText(text, kMaxText)) return Refuse(err::kInvalidArgument);
    return WriteOption(CodeOption(code), text);
}

bool ZkClient::zkSetWorkCode(int32_t code, int32_t number) {
    if (!ValidCode(code)) return Refuse(err::kInvalidArgument);
    return WriteOption(CodeOption(code), std::to_string(number));
}

bool ZkClient::zkDeleteWorkCodeTft(int32_t code) {
    if (!ValidCode(code)) return Refuse(err::kInvalidArgument);
    return WriteOption(CodeOption(code), "");
}

bool ZkClient::zkDeleteWorkCode(int32_t code) { return zkDeleteWorkCodeTft(code); }

bool ZkClient::zkClearWorkCodesTft() { return WriteOption("ClearWorkCodes", "1"); }

bool ZkClient::zkClearWorkCodes() { return zkClearWorkCodesTft(); }

}  // namespace varnel::zk

#include "sdk/zk/zk_error_text.h"

#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_protocol.h"

namespace varnel::zk {

std::string ZkErrorText(int32_t code) {
    switch (code) {
        case err::kNone: return "no error";
        case err::kNotConnected: return "not connected";
        case err::kTimeout: return "no answer in time";
        case err::kBadFrame: return "garbled answer";
        case err::kRefused: return "refused by the terminal";
        case err::kBadData: return "answer not understood";
        case err::kTooLarge: return "answer too large";
        case err::kUnsupported: return "not supported by the terminal";
        case err::kInvalidArgument: return "invalid value";
        case err::kUnauthorized: return "not authorised by the terminal";
        case err::kOpenFailed: return "cannot open the connection";
        default: return "error " + std::to_string(code);
    }
}

std::string LastZkErrorText() {
    int32_t code = 0;
    ZKS().zkLastError(code);
    return ZkErrorText(code);
}

}  // namespace varnel::zk

#include "sdk/zk/zk_settings.h"

#include <string>

#include "app/config.h"

namespace varnel::zk {

namespace {

void ReadKey(const char* key, int32_t& value) {
    value = static_cast<int32_t>(ConfigWholeNumber(key, 1, 600000, value));
}

}  // namespace

void ReadTimeoutSettings(int32_t& connectMs, int32_t& replyMs) {
    ReadKey("ZkConnectTimeoutMs", connectMs);
    ReadKey("ZkReplyTimeoutMs", replyMs);
}

}  // namespace varnel::zk

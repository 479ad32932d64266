#pragma once
// The ZK client's own settings in config.ini ([Config] ZkConnectTimeoutMs,
// ZkReplyTimeoutMs). They are not part of the default file's text: absent keys
// keep the defaults.
#include <cstdint>

namespace varnel::zk {

constexpr int32_t kDefaultConnectTimeoutMs = 3000;
constexpr int32_t kDefaultReplyTimeoutMs = 5000;

// Sets the two values from config.ini (the start-up's path, else the one in
// the application folder); a missing file or key, or a value outside
// 1..600000, leaves a value as it is.
void ReadTimeoutSettings(int32_t& connectMs, int32_t& replyMs);

}  // namespace varnel::zk

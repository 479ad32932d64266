#pragma once
// The ZK client's own settings in config.ini ([Config] ZkConnectTimeoutMs,
// ZkReplyTimeoutMs). They are not part of the default file's text: absent keys
// keep the defaults.
#include <cstdint>
#include <string>

namespace varnel::zk {

constexpr int32_t kDefaultConnectTimeoutMs = 3000;
constexpr int32_t kDefaultReplyTimeoutMs = 5000;

// Sets the two values from the application folder's config.ini; a missing
// file, key or an out-of-range value (outside 1..600000) leaves a value as it is.
void ReadTimeoutSettings(int32_t& connectMs, int32_t& replyMs);

// The same from INI text (for tests and for any other INI source).
void ParseTimeoutSettings(const std::string& iniText, int32_t& connectMs, int32_t& replyMs);

}  // namespace varnel::zk

#pragma once
#include <cstdint>
#include <ctime>

namespace varnel {

// The Suprema clock value: seconds from 1970-01-01 00:00:00 to the local
// wall-clock time of `now`, both read as local times (no zone shift).
int32_t SupremaLocalSeconds(std::time_t now);

}  // namespace varnel

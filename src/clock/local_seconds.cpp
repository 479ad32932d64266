#include "clock/local_seconds.h"

namespace varnel {

int32_t SupremaLocalSeconds(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    // The local wall-clock fields counted as if they were UTC.
    return static_cast<int32_t>(timegm(&local));
}

}  // namespace varnel

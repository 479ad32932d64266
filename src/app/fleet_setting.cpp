#include "app/fleet_setting.h"

#include "app/config.h"

namespace varnel {

int TerminalsAtOnce() {
    return static_cast<int>(
        ConfigWholeNumber("TerminalsAtOnce", 1, kMaxTerminalsAtOnce, kDefaultTerminalsAtOnce));
}

}  // namespace varnel

// Control words of a person at a terminal that this simulator does not play
// yet. A file that implements one registers it for real and wins over these.
#include "sim_control.h"

namespace varnel::sim {
namespace {

std::string NotSupported(ControlTarget&, const std::vector<std::string>&) { return "not supported"; }

}  // namespace

VARNEL_SIM_CONTROL("finger", NotSupported, true);
VARNEL_SIM_CONTROL("card", NotSupported, true);

}  // namespace varnel::sim

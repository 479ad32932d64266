// Control command "punch": a person punching at a simulated ZK terminal.
//     ADDR[:PORT] punch USER [STATE [VERIFY]]
#include "sim_control.h"
#include "zk_device.h"

namespace varnel::sim {
namespace {

// 0-255, as a record's state and verify bytes hold.
bool ParseByte(const std::string& text, int& out) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(text);
    return out <= 255;
}

std::string Punch(ControlTarget& target, const std::vector<std::string>& args) {
    zk::ZkDevice* device = target.server->ZkTerminal();
    if (!device) return target.server->PushControl("punch", args);
    if (args.empty() || args.size() > 3) return "usage: ADDR[:PORT] punch USER [STATE [VERIFY]]";
    int state = 0, verify = 1;
    if (args.size() > 1 && !ParseByte(args[1], state)) return "STATE must be a whole number from 0 to 255";
    if (args.size() > 2 && !ParseByte(args[2], verify)) return "VERIFY must be a whole number from 0 to 255";
    return device->MakePunch(args[0], state, verify);
}

}  // namespace

VARNEL_SIM_CONTROL("punch", Punch);
// A push terminal switched off and on with its stamps lost: it sends its whole log again.
VARNEL_SIM_CONTROL("restart", [](ControlTarget& target, const std::vector<std::string>& args) {
    return target.server->PushControl("restart", args);
});

}  // namespace varnel::sim

// Control commands "finger" and "card": a person identifying at a simulated
// ZK terminal by fingerprint or card.
//     ADDR[:PORT] finger USER|unknown
//     ADDR[:PORT] card NUMBER
#include "sim_control.h"
#include "zk_device.h"

namespace varnel::sim {
namespace {

std::string Finger(ControlTarget& target, const std::vector<std::string>& args) {
    zk::ZkDevice* device = target.server->ZkTerminal();
    if (!device) return "finger needs a ZK terminal";
    if (args.size() != 1) return "usage: ADDR[:PORT] finger USER|unknown";
    return device->PlayFinger(args[0]);
}

std::string Card(ControlTarget& target, const std::vector<std::string>& args) {
    zk::ZkDevice* device = target.server->ZkTerminal();
    if (!device) return "card needs a ZK terminal";
    if (args.size() != 1 || args[0].empty() || args[0].size() > 10 ||
        args[0].find_first_not_of("0123456789") != std::string::npos || std::stoull(args[0]) > 0xFFFFFFFFull)
        return "usage: ADDR[:PORT] card NUMBER (0-4294967295)";
    return device->PlayCard(static_cast<uint32_t>(std::stoull(args[0])));
}

}  // namespace

VARNEL_SIM_CONTROL("finger", Finger);
VARNEL_SIM_CONTROL("card", Card);

}  // namespace varnel::sim

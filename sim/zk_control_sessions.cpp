// Control command "sessions": how many client sessions a simulated ZK
// terminal holds open over one link, as a check a test can make.
//     ADDR[:PORT] sessions tcp|udp|serial COUNT
// "ok" when exactly COUNT are open, else an error that gives the number.
#include "sim_control.h"
#include "zk_device.h"

namespace varnel::sim {
namespace {

std::string Sessions(ControlTarget& target, const std::vector<std::string>& args) {
    zk::ZkDevice* device = target.server->ZkTerminal();
    if (!device) return "sessions needs a ZK terminal";
    const char* usage = "usage: ADDR[:PORT] sessions tcp|udp|serial COUNT";
    if (args.size() != 2 || args[1].empty() || args[1].size() > 6 ||
        args[1].find_first_not_of("0123456789") != std::string::npos)
        return usage;
    zk::Link link;
    if (args[0] == "tcp") {
        link = zk::Link::Tcp;
    } else if (args[0] == "udp") {
        link = zk::Link::Udp;
    } else if (args[0] == "serial") {
        link = zk::Link::Serial;
    } else {
        return usage;
    }
    const int open = device->OpenSessions(link);
    if (open == std::stoi(args[1])) return "";
    return std::to_string(open) + " open over " + args[0];
}

}  // namespace

VARNEL_SIM_CONTROL("sessions", Sessions);

}  // namespace varnel::sim

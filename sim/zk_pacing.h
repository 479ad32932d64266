#pragma once
// How a simulated ZK terminal paces what it sends ("--pacing NAME=VALUE" or
// "--pacing PRESET"): the size of the data packets of a transfer, a gap after
// each packet, TCP segments with a gap between them, and two habits of real
// terminals seen in public captures (a packet counter in the session field of
// data packets, a trailing byte after the connect reply). The default sends
// as fast as it can, for our own tests.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace varnel::sim::zk {

struct ZkPacing {
    size_t dataPacketBytes = 0;       // data bytes per CMD_DATA packet; 0: one per chunk (TCP, serial), 1,024 (UDP)
    int packetGapUs = 0;              // pause after every packet sent
    size_t segmentBytes = 0;          // cut each framed packet into writes of this many bytes (TCP, serial); 0: whole
    int segmentGapUs = 0;             // pause between the writes of one packet
    bool sessionCounter = false;      // CMD_DATA packets carry 0, 1, 2, ... where the session id belongs
    bool connectTrailingByte = false; // one byte 00 follows the connect reply (outside its frame on TCP)
};

// Applies the options in order; a preset name ("fast", "paced", "realistic",
// "segmented") sets every field. False with a reason on an unknown name or a
// bad value.
bool ParsePacing(const std::vector<std::pair<std::string, std::string>>& options, ZkPacing& pacing,
                 std::string& error);

}  // namespace varnel::sim::zk

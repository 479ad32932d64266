#pragma once
// Fault options of a simulated ZK terminal ("--fault NAME=VALUE"), so tests
// can see how the client copes with a terminal that misbehaves.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace varnel::sim::zk {

struct ZkFaults {
    int64_t dropAfterBytes = -1;         // close once this many bytes were sent in a session
    std::set<uint16_t> dropAt;           // close without answering these commands
    std::set<uint16_t> corruptAt;        // answer these commands with a bad checksum
    int64_t corruptPacket = -1;          // the nth packet of a session (1 = the connect reply)
    int delayMs = 0;                     // wait this long before every answer
    std::set<uint16_t> errorAt;          // answer these commands with CMD_ACK_ERROR
    std::set<uint16_t> silentAt;         // never answer these commands
    std::set<uint16_t> slowAt;           // do these commands, then wait slowMs before answering
    int slowMs = 2000;
    std::set<uint16_t> goneAt;           // at these commands the terminal leaves the network for good
    int64_t dropAtChunk = -1;            // close on the nth CMD_DATA_RDY of a session
    int dripMs = -1;                     // data of a transfer in small packets this far apart
    int64_t dripBytes = 0;               // bytes per drip packet; 0: empty packets, never done
    // "tcp" or "udp": the faults above play only on sessions over that link,
    // the other link behaves; empty: every link.
    std::string link;
};

// Reads the fault options; false with a reason on an unknown name or a bad value.
bool ParseFaults(const std::vector<std::pair<std::string, std::string>>& options, ZkFaults& faults,
                 std::string& error);

}  // namespace varnel::sim::zk

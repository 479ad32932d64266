#pragma once
// One simulated terminal listener of varnel-sim.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varnel::sim {

namespace zk {
class ZkDevice;
}

struct SimEndpoint {
    std::string host;          // loopback address or name to listen on
    uint16_t port = 0;         // 0: the family's default port
    std::string statePath;     // JSON state file, kept in step with every change
    // "--fault NAME=VALUE" options given after this listener's --state.
    std::vector<std::pair<std::string, std::string>> faults;
    // "--pacing PRESET" or "--pacing NAME=VALUE" options (ZK listeners).
    std::vector<std::pair<std::string, std::string>> pacing;
};

class SimServer {
public:
    virtual ~SimServer() = default;
    // Loads the state and starts listening (on its own threads). On failure
    // returns false with a reason in `error`.
    virtual bool Start(std::string& error) = 0;
    // Stops listening, ends client sessions, writes the state a last time.
    virtual void Stop() = 0;
    // A line printed after "ready" for the user (e.g. a pseudo-terminal path);
    // empty when there is nothing to say.
    virtual std::string Describe() const { return {}; }
    // The simulated ZK terminal behind a ZK listener; nullptr for others.
    virtual zk::ZkDevice* ZkTerminal() { return nullptr; }
    // A push terminal's control words ("punch", "restart"); "" for done,
    // else the reason. Other listeners have none.
    virtual std::string PushControl(const std::string& word, const std::vector<std::string>& args) {
        (void)args;
        return word + " needs a ZK terminal";
    }
};

std::unique_ptr<SimServer> MakeZkSim(const SimEndpoint& endpoint);
std::unique_ptr<SimServer> MakeZkSerialSim(const SimEndpoint& endpoint);
std::unique_ptr<SimServer> MakeSupremaSim(const SimEndpoint& endpoint);
// A terminal in push mode: `endpoint.host` holds the receiver's URL.
std::unique_ptr<SimServer> MakePushSim(const SimEndpoint& endpoint);

}  // namespace varnel::sim

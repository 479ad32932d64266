// Placeholder until this simulator lands; deleted with its arrival.
#include "sim_server.h"

namespace varnel::sim {
namespace {
class Missing : public SimServer {
public:
    explicit Missing(const char* what) : what_(what) {}
    bool Start(std::string& error) override {
        error = std::string(what_) + " simulator not built yet";
        return false;
    }
    void Stop() override {}

private:
    const char* what_;
};
}  // namespace
std::unique_ptr<SimServer> MakeSupremaSim(const SimEndpoint&) { return std::make_unique<Missing>("Suprema"); }
}  // namespace varnel::sim

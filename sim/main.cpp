// varnel-sim: ZK and Suprema terminal simulators for tests and demos.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>

#include "sim_control.h"
#include "sim_server.h"

using namespace varnel::sim;

namespace {

void Usage(std::FILE* out) {
    std::fputs(
        "usage: varnel-sim LISTENER [LISTENER...]\n"
        "  LISTENER is one of\n"
        "    --zk ADDR[:PORT] --state FILE.json [--fault NAME=VALUE]... [--pacing PRESET|NAME=VALUE]...\n"
        "        a ZK terminal on TCP and UDP (default port 4370)\n"
        "    --zk-serial --state FILE.json [--fault NAME=VALUE]... [--pacing PRESET|NAME=VALUE]...\n"
        "        a ZK terminal on a pseudo-terminal; its path is printed after 'ready'\n"
        "    --suprema ADDR[:PORT] --state FILE.json [--fault NAME=VALUE]...\n"
        "        a Suprema terminal for the stand-in BS_ library (default port 1470)\n"
        "    --push http://HOST:PORT --state FILE.json [--fault NAME=VALUE]...\n"
        "        a ZK terminal in push mode calling the receiver at that address;\n"
        "        'push SERIAL' is printed after 'ready'\n"
        "  Each --state, --fault and --pacing belongs to the listener before it.\n"
        "  Pacing presets: fast (default), paced, realistic, segmented.\n"
        "  Prints 'ready' once every listener is up; stops cleanly on SIGTERM or SIGINT.\n"
        "  Reads commands on stdin, one a line, each answered 'ok' or 'error: REASON':\n"
        "    ADDR[:PORT] punch USER [STATE [VERIFY]]   a punch at a ZK terminal\n"
        "    SERIAL punch USER [STATE [VERIFY]]        a punch at a push terminal\n"
        "    SERIAL restart                            a push terminal that lost its stamps\n"
        "  See docs/simulator.md for the state format and the fault options.\n",
        out);
}

bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        host = text;
        port = 0;
        return !host.empty();
    }
    host = text.substr(0, colon);
    const std::string p = text.substr(colon + 1);
    if (host.empty() || p.empty() || p.size() > 5) return false;
    unsigned long v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v == 0 || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

struct Pending {
    std::string kind;
    SimEndpoint endpoint;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<Pending> listeners;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto need = [&](const char* what) -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "varnel-sim: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--zk" || arg == "--suprema") {
            Pending p;
            p.kind = arg.substr(2);
            if (!SplitHostPort(need(arg.c_str()), p.endpoint.host, p.endpoint.port)) {
                std::fprintf(stderr, "varnel-sim: bad address for %s\n", arg.c_str());
                return 2;
            }
            listeners.push_back(std::move(p));
        } else if (arg == "--push") {
            Pending p;
            p.kind = "push";
            p.endpoint.host = need("--push");
            listeners.push_back(std::move(p));
        } else if (arg == "--zk-serial") {
            Pending p;
            p.kind = "zk-serial";
            listeners.push_back(std::move(p));
        } else if (arg == "--state" || arg == "--fault" || arg == "--pacing") {
            if (listeners.empty()) {
                std::fprintf(stderr, "varnel-sim: %s before any listener\n", arg.c_str());
                return 2;
            }
            std::string v = need(arg.c_str());
            if (arg == "--state") {
                listeners.back().endpoint.statePath = v;
            } else {
                auto eq = v.find('=');
                auto& list = arg == "--fault" ? listeners.back().endpoint.faults : listeners.back().endpoint.pacing;
                list.emplace_back(v.substr(0, eq), eq == std::string::npos ? std::string() : v.substr(eq + 1));
            }
        } else {
            std::fprintf(stderr, "varnel-sim: unknown argument %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (listeners.empty()) {
        Usage(stderr);
        return 2;
    }

    // Block the stop signals in every thread; main waits for them below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::unique_ptr<SimServer>> servers;
    std::vector<ControlTarget> targets;
    for (auto& p : listeners) {
        if (p.endpoint.statePath.empty()) {
            std::fprintf(stderr, "varnel-sim: --%s needs --state FILE.json\n", p.kind.c_str());
            return 2;
        }
        if ((p.kind == "suprema" || p.kind == "push") && !p.endpoint.pacing.empty()) {
            std::fprintf(stderr, "varnel-sim: --pacing belongs to a ZK listener\n");
            return 2;
        }
        std::unique_ptr<SimServer> s;
        if (p.kind == "zk") s = MakeZkSim(p.endpoint);
        else if (p.kind == "zk-serial") s = MakeZkSerialSim(p.endpoint);
        else if (p.kind == "push") s = MakePushSim(p.endpoint);
        else s = MakeSupremaSim(p.endpoint);
        std::string error;
        if (!s || !s->Start(error)) {
            std::fprintf(stderr, "varnel-sim: %s: %s\n", p.kind.c_str(), error.c_str());
            for (auto& started : servers) started->Stop();
            return 1;
        }
        ControlTarget t;
        t.family = p.kind;
        t.server = s.get();
        if (p.kind == "zk-serial" || p.kind == "push") {
            // A serial listener goes by its pseudo-terminal, a push terminal by its serial number.
            const std::string d = s->Describe();
            t.path = d.substr(d.find(' ') + 1);
        } else {
            t.host = p.endpoint.host;
            t.port = p.endpoint.port ? p.endpoint.port : static_cast<uint16_t>(p.kind == "zk" ? 4370 : 1470);
        }
        targets.push_back(std::move(t));
        servers.push_back(std::move(s));
    }
    std::printf("ready\n");
    for (auto& s : servers) {
        std::string d = s->Describe();
        if (!d.empty()) std::printf("%s\n", d.c_str());
    }
    std::fflush(stdout);

    // Answers go to stdout after "ready", so a reader never mistakes one for it.
    ControlReader control(std::move(targets));
    control.Start();
    int sig = 0;
    sigwait(&stopSignals, &sig);
    control.Stop();
    for (auto& s : servers) s->Stop();
    return 0;
}

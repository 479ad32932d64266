#pragma once
// Shared pieces of the ZK client tests: a terminal state with punches whose
// fields all differ, varnel-sim started on loopback (TCP/UDP or a
// pseudo-terminal), and a client connected to it the way the test asks.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/zk/zk_client.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"

namespace varnel::test::zkc {

using nlohmann::json;
using varnel::zk::ZkClient;

enum class Link { kTcp, kUdp, kSerial };

inline const char* LinkName(Link l) { return l == Link::kTcp ? "Tcp" : l == Link::kUdp ? "Udp" : "Serial"; }

struct Punch {
    std::string user;
    int year, month, day, hour, minute, second;
    int state, verify, workcode;
};

// Punches that use every field and the extremes each record layout holds:
// 24-character texts on TFT, the largest 32-bit numbers on LCD, every time
// field at its range ends.
inline std::vector<Punch> MakePunches(bool tft, size_t count) {
    std::vector<Punch> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        Punch p;
        if (tft) {
            p.user = i % 5 == 0 ? std::string(24, static_cast<char>('0' + i % 10)) : std::string("U") + std::to_string(i * 13);
        } else {
            p.user = i % 5 == 0 ? "2147483647" : std::to_string(i * 7 + 1);
        }
        p.year = 2000 + static_cast<int>(i % 100);
        p.month = 1 + static_cast<int>(i % 12);
        p.day = 1 + static_cast<int>(i % 28);
        p.hour = static_cast<int>(i % 24);
        p.minute = static_cast<int>((i * 7) % 60);
        p.second = static_cast<int>((i * 11 + 59) % 60);
        p.state = static_cast<int>(i % 6);
        p.verify = static_cast<int>((i * 3) % 16);
        p.workcode = static_cast<int>((i * 7919) % 1000000);
        out.push_back(p);
    }
    return out;
}

inline json StateJson(bool tft, const std::vector<Punch>& punches) {
    json j;
    j["kind"] = tft ? "TFT" : "LCD";
    j["punches"] = json::array();
    for (const auto& p : punches) {
        char t[32];
        std::snprintf(t, sizeof t, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                      p.second);
        j["punches"].push_back(
            {{"user", p.user}, {"time", t}, {"state", p.state}, {"verify", p.verify}, {"workcode", p.workcode}});
    }
    return j;
}

// One simulated terminal and its state file, for the life of a test.
class Terminal {
public:
    // Starts varnel-sim with `state`, the fault options ("name=value") and
    // the pacing options (a preset or "name=value").
    bool Start(Link link, const json& state, const std::vector<std::string>& faults = {},
               const std::vector<std::string>& pacing = {}) {
        link_ = link;
        statePath_ = folder_.File("zk.json");
        WriteFile(statePath_, state.dump());
        std::string error;
        if (link == Link::kSerial) {
            std::vector<std::string> args = {"--zk-serial", "--state", statePath_};
            for (const auto& f : faults) {
                args.push_back("--fault");
                args.push_back(f);
            }
            for (const auto& p : pacing) {
                args.push_back("--pacing");
                args.push_back(p);
            }
            if (!sim_.Start(args, error, 1) || sim_.Described().empty()) {
                ADD_FAILURE() << "varnel-sim --zk-serial: " << error;
                return false;
            }
            // "zk-serial /dev/pts/N"
            const std::string& line = sim_.Described()[0];
            path_ = line.substr(line.rfind(' ') + 1);
            return true;
        }
        port_ = StartZkSim(sim_, statePath_, faults, error, pacing);
        if (port_ == 0) ADD_FAILURE() << "varnel-sim --zk: " << error;
        return port_ != 0;
    }

    // Opens `client` on this terminal over the test's link.
    bool Open(ZkClient& client, int32_t machine = 1) {
        if (link_ == Link::kSerial) return client.zkOpenSerial(path_, machine, 115200);
        client.SetNetworkMode(link_ == Link::kUdp ? ZkClient::NetworkMode::kUdpOnly
                                                  : ZkClient::NetworkMode::kTcpOnly);
        return client.zkOpenNetwork(std::string("127.0.0.1:") + std::to_string(port_), 4370);
    }

    json State() const { return json::parse(ReadFile(statePath_)); }
    uint16_t Port() const { return port_; }
    // One control line about this terminal ("sessions udp 0"); its answer.
    std::string Control(const std::string& words) {
        return sim_.Control((link_ == Link::kSerial ? path_ : "127.0.0.1:" + std::to_string(port_)) + " " + words);
    }
    void Stop() { sim_.Stop(); }

private:
    TempFolder folder_;
    SimProcess sim_;
    Link link_ = Link::kTcp;
    std::string statePath_;
    std::string path_;
    uint16_t port_ = 0;
};

inline int32_t LastError(ZkClient& c) {
    int32_t code = 12345;
    c.zkLastError(code);
    return code;
}

// Reads the whole log through the operation the display kind calls for.
inline std::vector<Punch> ReadAll(ZkClient& c, bool tft) {
    std::vector<Punch> out;
    Punch p;
    int32_t verify, state, y, mo, d, h, mi, s, wc;
    if (tft) {
        std::string user;
        while (c.zkNextPunchText(1, user, verify, state, y, mo, d, h, mi, s, wc)) {
            out.push_back({user, y, mo, d, h, mi, s, state, verify, wc});
        }
    } else {
        int32_t user, reserved;
        while (c.zkNextPunch(1, user, verify, state, y, mo, d, h, mi, s, wc, reserved)) {
            out.push_back({std::to_string(user), y, mo, d, h, mi, s, state, verify, wc});
        }
    }
    return out;
}

// First field that differs, or empty when the two lists are equal.
inline std::string FirstDifference(const std::vector<Punch>& want, const std::vector<Punch>& got) {
    if (want.size() != got.size())
        return std::string("count ") + std::to_string(got.size()) + std::string(" instead of ") + std::to_string(want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const Punch& a = want[i];
        const Punch& b = got[i];
        const std::vector<int> fa = {a.year, a.month, a.day, a.hour, a.minute, a.second, a.state, a.verify, a.workcode};
        const std::vector<int> fb = {b.year, b.month, b.day, b.hour, b.minute, b.second, b.state, b.verify, b.workcode};
        if (a.user != b.user || fa != fb) {
            return std::string("record ") + std::to_string(i) + ": user '" + b.user + "' instead of '" + a.user + "', or a field";
        }
    }
    return {};
}

}  // namespace varnel::test::zkc

// varnel-cli users pull / copy / restore against varnel-sim terminals over
// loopback: users and templates arrive whole, a second copy writes nothing,
// versions that differ are refused with both named, --no-fingers, restore to
// an emptied terminal, and a terminal that drops mid-write holds each user
// whole or not at all, as the report says. Templates never reach the output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

using namespace varnel::test;
using nlohmann::json;

namespace {

// Bytes that differ per user and finger, as base64 of `size` bytes.
std::string TemplateText(int user, int finger, size_t size) {
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t x = static_cast<uint32_t>(user * 131 + finger * 7 + 1);
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(x >> 16));
    }
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (left > 1) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (left > 2) n |= static_cast<uint8_t>(bytes[i + 2]);
        out += kB64[(n >> 18) & 63];
        out += kB64[(n >> 12) & 63];
        out += left > 1 ? kB64[(n >> 6) & 63] : '=';
        out += left > 2 ? kB64[n & 63] : '=';
    }
    return out;
}

// A state of `users` users numbered from 1, each with fingers 0 and 5
// (user 2 without fingers), templates of `size` bytes.
json Terminal(const std::string& kind, const std::string& version, int users, size_t size = 1500) {
    json list = json::array();
    for (int n = 1; n <= users; ++n) {
        json u = {{"user", std::to_string(n)}, {"name", std::string("E").append(std::to_string(n))}, {"password", n == 1 ? "123" : ""},
                  {"privilege", n == 1 ? 3 : 0}, {"card", n * 10}};
        if (n != 2) {
            u["templates"] = {{"0", {{"flag", 1}, {"data", TemplateText(n, 0, size)}}},
                              {"5", {{"flag", 3}, {"data", TemplateText(n, 5, size)}}}};
        }
        list.push_back(u);
    }
    return {{"kind", kind}, {"punches", json::array()}, {"users", list}, {"fp_version", version}};
}

json Empty(const std::string& kind, const std::string& version) {
    return {{"kind", kind}, {"punches", json::array()}, {"fp_version", version}};
}

// What a terminal holds: number -> fields and templates (each template by
// its size and a hash, so that a failure prints lines, not kilobytes).
std::map<std::string, json> Held(const json& state) {
    std::map<std::string, json> out;
    if (!state.contains("users")) return out;
    for (const auto& u : state.at("users")) {
        json templates = json::object();
        std::set<int> fingers;
        if (u.contains("fingers"))
            for (const auto& f : u.at("fingers")) fingers.insert(f.get<int>());
        if (u.contains("templates")) {
            for (const auto& [finger, t] : u.at("templates").items()) {
                const std::string data = t.at("data").get<std::string>();
                templates[finger] = {{"flag", t.value("flag", 1)}, {"size", data.size()},
                                     {"hash", std::hash<std::string>{}(data)}};
                fingers.insert(std::stoi(finger));
            }
        }
        out[u.at("user").get<std::string>()] = {{"name", u.value("name", "")},
                                                {"password", u.value("password", "")},
                                                {"privilege", u.value("privilege", 0)},
                                                {"card", u.value("card", 0)},
                                                {"enabled", u.value("enabled", true)},
                                                {"fingers", fingers},
                                                {"templates", templates}};
    }
    return out;
}

// "TERMINAL\tNUMBER\toutcome" lines of a report, by terminal and number.
std::map<std::string, std::string> Outcomes(const std::string& out) {
    std::map<std::string, std::string> r;
    for (const auto& line : TextLines(out)) {
        const auto a = line.find('\t');
        if (a == std::string::npos) continue;
        const auto b = line.find('\t', a + 1);
        r[line.substr(0, b)] = line.substr(b + 1);
    }
    return r;
}

class UserTransfer : public ::testing::Test {
protected:
    // Terminals get rows named A, B, C ... with IDs from 1.
    void Start(std::vector<json> states, std::map<size_t, std::vector<std::string>> faults = {}) {
        for (size_t i = 0; i < states.size(); ++i) fleet.Add("zk", states[i], faults[i]);
        ASSERT_TRUE(fleet.Start()) << fleet.error;
        for (size_t i = 0; i < states.size(); ++i)
            AddNetworkTerminal(home.Path(), static_cast<int>(i + 1), std::string(1, static_cast<char>('A' + i)),
                               fleet.Address(i));
    }
    void TearDown() override { fleet.Stop(); }
    // Nothing of any template of `state` in `text`.
    static void NoTemplateIn(const std::string& text, const json& state) {
        for (const auto& u : state["users"]) {
            if (!u.contains("templates")) continue;
            for (const auto& [finger, t] : u["templates"].items())
                EXPECT_EQ(text.find(t["data"].get<std::string>().substr(0, 24)), std::string::npos);
        }
    }

    TempFolder home;
    SimFleet fleet{home.Path()};
};

TEST_F(UserTransfer, CopiesBetweenTerminalsOfOneFormAndVersionThenSkips) {
    for (const std::string kind : {"TFT", "LCD"}) {
        SCOPED_TRACE(kind);
        TempFolder here;
        SimFleet sims{here.Path()};
        sims.Add("zk", Terminal(kind, "10", 4));
        sims.Add("zk", Empty(kind, "10"));
        sims.Add("zk", Empty(kind, "10"));
        ASSERT_TRUE(sims.Start()) << sims.error;
        AddNetworkTerminal(here.Path(), 1, "from", sims.Address(0));
        AddNetworkTerminal(here.Path(), 2, "to1", sims.Address(1));
        AddNetworkTerminal(here.Path(), 3, "to2", sims.Address(2));

        CliRun r = RunCli(here.Path(), {"users", "copy", "from", "to1", "to2"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        auto lines = Outcomes(r.out);
        EXPECT_EQ(lines["to1\t1"], "written (2 fingers)");
        EXPECT_EQ(lines["to2\t2"], "written (0 fingers)");
        EXPECT_NE(r.out.find("to2: 4 written, 0 skipped, 0 refused"), std::string::npos) << r.out;
        const auto source = Held(sims.State(0));
        EXPECT_EQ(Held(sims.State(1)), source);
        EXPECT_EQ(Held(sims.State(2)), source);
        NoTemplateIn(r.out + r.err, sims.State(0));

        // Again: everything is there already; nothing is written.
        r = RunCli(here.Path(), {"users", "copy", "from", "to1"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        lines = Outcomes(r.out);
        for (const char* n : {"1", "2", "3", "4"})
            EXPECT_EQ(lines[std::string("to1\t") + n], "skipped (already there, same templates)");
        EXPECT_EQ(Held(sims.State(1)), source);
        sims.Stop();
    }
}

TEST_F(UserTransfer, OtherVersionIsRefusedNamingBothUnlessFingersAreLeftOut) {
    Start({Terminal("TFT", "10", 3), Empty("TFT", "9")});
    CliRun r = RunCli(home.Path(), {"users", "copy", "A", "B"});
    EXPECT_EQ(r.status, 1);
    auto lines = Outcomes(r.out);
    EXPECT_NE(lines["B\t1"].find("refused: fingerprint algorithm version 10 on A, 9 on B"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(lines["B\t2"], "written (0 fingers)");  // nothing to refuse on a user without fingers
    EXPECT_NE(lines["B\t3"].find("refused"), std::string::npos);
    auto held = Held(fleet.State(1));
    EXPECT_EQ(held.count("1"), 0u);
    EXPECT_EQ(held.count("2"), 1u);

    r = RunCli(home.Path(), {"users", "copy", "A", "B", "--number", "1", "3", "--no-fingers"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    lines = Outcomes(r.out);
    EXPECT_EQ(lines["B\t1"], "written (0 fingers)");
    EXPECT_EQ(lines.count("B\t2"), 0u);  // not asked for
    held = Held(fleet.State(1));
    ASSERT_EQ(held.count("1"), 1u);
    EXPECT_EQ(held["1"]["name"], "E1");
    EXPECT_EQ(held["1"]["templates"], json::object());
    EXPECT_EQ(held["3"]["fingers"], json::array());

    // A number FROM does not hold is said, and fails the run.
    r = RunCli(home.Path(), {"users", "copy", "A", "B", "--number", "77"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Outcomes(r.out)["B\t77"], "refused: not on A");
}

TEST_F(UserTransfer, PullKeepsThemAndRestoreRefillsAnEmptiedTerminal) {
    Start({Terminal("TFT", "10", 3), Empty("TFT", "10")});
    CliRun r = RunCli(home.Path(), {"users", "A", "pull"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("A: 3 users, 4 templates (6000 bytes, algorithm version 10) kept in the database"),
              std::string::npos)
        << r.out;
    struct stat st{};
    ASSERT_EQ(::stat((home.Path() + "DB.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The user list never carries templates.
    r = RunCli(home.Path(), {"users", "A", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& u : json::parse(r.out)) EXPECT_FALSE(u.contains("templates"));

    // B stands for a replaced terminal: empty. One user first, then all.
    r = RunCli(home.Path(), {"users", "restore", "B", "--number", "3"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Outcomes(r.out)["B\t3"], "written (2 fingers)");
    auto held = Held(fleet.State(1));
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held["3"], Held(fleet.State(0))["3"]);

    r = RunCli(home.Path(), {"users", "restore", "B"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto lines = Outcomes(r.out);
    EXPECT_EQ(lines["B\t1"], "written (2 fingers)");
    EXPECT_EQ(lines["B\t3"], "skipped (already there, same templates)");
    EXPECT_EQ(Held(fleet.State(1)), Held(fleet.State(0)));
    NoTemplateIn(r.out + r.err, fleet.State(0));

    // The table keeps them for a terminal of its version only.
    fleet.Stop();
}

TEST_F(UserTransfer, EnrolledFingersCarryTemplatesThatCopyAndRestoreKeepsVersions) {
    json a = Empty("TFT", "10");
    a["users"] = json::array({{{"user", "7"}, {"name", "Noa"}}});
    a["enroll"] = {{"delay_ms", 40}};
    Start({a, Empty("TFT", "10"), Empty("TFT", "11")});
    CliRun r = RunCli(home.Path(), {"enroll", "A", "7", "--name", "Noa", "--fingers", "2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto held = Held(fleet.State(0));
    EXPECT_EQ(held["7"]["fingers"], json::array({0, 1}));
    EXPECT_EQ(held["7"]["templates"]["0"]["size"], 1368u);  // 1,024 bytes in base64
    ASSERT_EQ(held["7"]["templates"].size(), 2u);

    r = RunCli(home.Path(), {"users", "copy", "A", "B"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Outcomes(r.out)["B\t7"], "written (2 fingers)");
    EXPECT_EQ(Held(fleet.State(1)), held);

    // The table's templates are of version 10: a terminal of 11 is refused,
    // both versions named.
    ASSERT_EQ(RunCli(home.Path(), {"users", "A", "pull"}).status, 0);
    r = RunCli(home.Path(), {"users", "restore", "C"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(Outcomes(r.out)["C\t7"].find("version 10 in the database, 11 on C"), std::string::npos) << r.out;
    EXPECT_TRUE(Held(fleet.State(2)).empty());
}

TEST_F(UserTransfer, UsageErrors) {
    Start({Empty("TFT", "10")});
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"users", "copy", "A"}, 2},
        {{"users", "copy", "A", "A"}, 2},
        {{"users", "copy", "A", "B"}, 1},  // no terminal B
        {{"users", "copy", "A", "--number"}, 2},
        {{"users", "restore"}, 2},
        {{"users", "restore", "A", "--no-fingers"}, 2},
        {{"users", "A", "pull", "--number", "1"}, 2},
        {{"users", "copy", "A", "A", "--frobnicate"}, 2},
    };
    for (const auto& c : cases) {
        const CliRun r = RunCli(home.Path(), c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(r.status, c.status) << line << r.err;
    }
}

TEST_F(UserTransfer, DroppedTerminalHoldsEachUserWholeOrNotAndTheReportSaysWhich) {
    // Small templates and LCD entries keep a re-read of the terminal well
    // inside the byte budget each session has before the terminal drops it.
    // The byte mark lands among the writes, past what the terminal sends for
    // the reads before them (counts, users, templates).
    for (const char* fault : {"drop_at_command=TMP_WRITE", "drop_after_bytes=2800"}) {
        SCOPED_TRACE(fault);
        TempFolder here;
        SimFleet sims{here.Path()};
        sims.Add("zk", Terminal("LCD", "10", 20, 8));
        sims.Add("zk", Empty("LCD", "10"), {fault});
        ASSERT_TRUE(sims.Start()) << sims.error;
        AddNetworkTerminal(here.Path(), 1, "A", sims.Address(0));
        AddNetworkTerminal(here.Path(), 2, "B", sims.Address(1));
        const CliRun r = RunCli(here.Path(), {"users", "copy", "A", "B"});
        EXPECT_EQ(r.status, 1) << r.out;
        const auto lines = Outcomes(r.out);
        const auto source = Held(sims.State(0));
        sims.Stop();
        const auto held = Held(sims.State(1));
        size_t whole = 0, absent = 0;
        for (const auto& [number, fields] : source) {
            const std::string line = lines.count("B\t" + number) ? lines.at("B\t" + number) : "";
            SCOPED_TRACE(number + ": " + line);
            const bool on = held.count(number) != 0;
            if (line.rfind("written", 0) == 0 || line.rfind("skipped", 0) == 0) {
                ASSERT_TRUE(on);
                EXPECT_EQ(held.at(number), fields);
                ++whole;
            } else {
                EXPECT_EQ(line.rfind("refused:", 0), 0u);
                // Either taken off again after a drop, or never begun.
                EXPECT_TRUE(line.find("not on it") != std::string::npos || line.find("not written") != std::string::npos);
                EXPECT_FALSE(on);
                ++absent;
            }
        }
        EXPECT_GT(absent, 0u);
        if (std::string(fault).rfind("drop_after_bytes", 0) == 0) {
            EXPECT_GT(whole, 1u);
        }
    }
}

}  // namespace

// The push receiver end to end: varnel-cli serve on a loopback port,
// terminals in push mode simulated by varnel-sim --push (or spoken to in raw
// HTTP/1.0 as a terminal does), a real DB.sqlite and a real records file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "clock/date_time_update.h"
#include "support/captured_operator.h"
#include "support/serve_process.h"
#include "support/sim_fleet.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "terminals/terminal_list.h"

namespace varnel::test {
namespace {

using nlohmann::json;

// A KALDOR record line: terminal number, state code, DDMMYYhhmm, last 6 of
// the employee number and last 4 of the work code, zero-filled.
std::string Kaldor(const std::string& t3, int state, const std::string& time, long user, long work = 0) {
    char b[64];
    std::snprintf(b, sizeof b, "%s%c%.2s%.2s%.2s%.2s%.2s%06ld%04ld", t3.c_str(), state == 1 ? '2' : '1',
                  time.c_str() + 8, time.c_str() + 5, time.c_str() + 2, time.c_str() + 11, time.c_str() + 14,
                  user % 1000000, work % 10000);
    return b;
}

bool WaitUntil(const std::function<bool()>& done, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// A push terminal's state: `n` punches from user `firstUser` on, a minute apart.
json PushState(const std::string& serial, long n, long firstUser, int batch = 200, long timeBase = 0) {
    json p = json::array();
    for (long i = 0; i < n; ++i)
        p.push_back({{"user", std::to_string(firstUser + i)}, {"time", PunchTime(timeBase + i * 61)},
                     {"state", static_cast<int>(i % 2)}, {"verify", 1}, {"workcode", static_cast<int>(i % 3)}});
    return {{"serial", serial}, {"poll_ms", 200}, {"batch", batch}, {"punches", p}};
}

// The record lines those punches make at terminal number `t3`.
std::vector<std::string> LinesOf(const json& state, const std::string& t3) {
    std::vector<std::string> out;
    for (const auto& p : state["punches"])
        out.push_back(Kaldor(t3, p["state"].get<int>(), p["time"].get<std::string>(),
                             std::stol(p["user"].get<std::string>()), p["workcode"].get<int>()));
    return out;
}

class PushReceiverTest : public ::testing::Test {
protected:
    TempFolder home;
    TempFolder simFolder;
    ServeProcess serve;
    std::vector<std::unique_ptr<SimProcess>> sims;

    void SetUp() override {
        WriteFile(home.File("config.ini"),
                  "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\nUserIDLen=5\r\n"
                  "[Push]\r\nCommandWaitSeconds=20\r\nRequestSeconds=2\r\nIdleSeconds=1\r\n");
    }

    void StartServe(const std::string& tz = "", int port = 0) {
        std::string error;
        ASSERT_TRUE(serve.Start(home.Path(), error, tz, port)) << error;
    }

    void AddPush(const std::string& name, const std::string& number, const std::string& sn) {
        const CliRun r = RunCli(home.Path(), {"terminal", "add", "--name", name, "--number", number, "--push", sn});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // A push terminal with `state`, calling the receiver; its state file path.
    std::string StartSim(const json& state, const std::vector<std::string>& faults = {}) {
        const std::string path = simFolder.File(state["serial"].get<std::string>() + ".json");
        WriteFile(path, state.dump());
        std::vector<std::string> args = {"--push", serve.Url(), "--state", path};
        for (const auto& f : faults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        sims.push_back(std::make_unique<SimProcess>());
        std::string error;
        EXPECT_TRUE(sims.back()->Start(args, error, 1)) << error;
        return path;
    }

    static json StateOf(const std::string& path) {
        try {
            return json::parse(ReadFile(path));
        } catch (const std::exception&) {
            return json::object();
        }
    }

    static bool AllAcknowledged(const std::string& path) {
        const json s = StateOf(path);
        return s.contains("punches") && s.value("acknowledged", -1) == static_cast<int>(s["punches"].size());
    }

    std::vector<std::string> Records() {
        return FileExists(home.File("Records.dat")) ? TextLines(ReadFile(home.File("Records.dat")))
                                                    : std::vector<std::string>{};
    }

    // Every expected line exactly once, and nothing else.
    void ExpectOnce(std::vector<std::string> expected) {
        auto got = Records();
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
};

// Registration over HTTP/1.0, as real terminals speak it: the options
// answer, with the time zone in hours or, for a zone off the whole hour, in
// minutes.
TEST_F(PushReceiverTest, RegistrationAnswersTheOptionsWithTheZoneInItsUnits) {
    AddPush("Branch", "7", "ZONE1");
    const struct {
        const char* tz;
        const char* value;
    } kZones[] = {{"UTC0", "0"}, {"XST-2", "2"}, {"XST5", "-5"}, {"IST-5:30", "330"}, {"NPT-5:45", "345"},
                  {"NST3:30", "-210"}};
    for (const auto& z : kZones) {
        SCOPED_TRACE(z.tz);
        StartServe(z.tz);
        const std::string a = RawHttp(serve.Port(), HttpGet("/iclock/cdata?SN=ZONE1&options=all&pushver=2.4.1"));
        EXPECT_EQ(a.rfind("HTTP/1.", 0), 0u) << a;
        EXPECT_NE(a.find(" 200 "), std::string::npos) << a;
        EXPECT_NE(a.find("GET OPTION FROM: ZONE1\r\n"), std::string::npos) << a;
        EXPECT_NE(a.find("\r\nTimeZone=" + std::string(z.value) + "\r\n"), std::string::npos) << a;
        EXPECT_NE(a.find("\r\nDelay=10\r\n"), std::string::npos) << a;
        EXPECT_NE(a.find("\r\nTransFlag=TransData AttLog\tOpLog\r\n"), std::string::npos) << a;
        serve.Stop();
    }
    // Every registration queued the PC's clock for the terminal's next poll.
    StartServe();
    const std::string poll = RawHttp(serve.Port(), HttpGet("/iclock/getrequest?SN=ZONE1"));
    EXPECT_NE(poll.find(":SET OPTIONS DateTime=20"), std::string::npos) << poll;
    EXPECT_NE(poll.find("\r\n\r\nC:"), std::string::npos) << poll;
}

// A body cut off half-way and one sent slowly: nothing of the cut one is
// written, the terminal sends it again, and every punch is in the file once.
TEST_F(PushReceiverTest, CutAndSlowBodiesLandOnce) {
    AddPush("Gate", "12", "CUT1");
    StartServe();
    const json state = PushState("CUT1", 25, 100, 10);
    const std::string path = StartSim(state, {"cut_body=2", "slow_body_ms=3"});
    ASSERT_TRUE(WaitUntil([&] { return AllAcknowledged(path); })) << StateOf(path).dump();
    ExpectOnce(LinesOf(state, "012"));
}

// Answers lost after the lines were written, and a terminal restarted with
// its stamps gone that sends its whole log again: the punch ledger keeps
// every punch to one line.
TEST_F(PushReceiverTest, LostAnswersAndARestartedTerminalAddNothing) {
    AddPush("Gate", "12", "LOST1");
    StartServe();
    json state = PushState("LOST1", 30, 100, 10);
    const std::string path = StartSim(state, {"lose_answers=2"});
    ASSERT_TRUE(WaitUntil([&] { return AllAcknowledged(path); })) << StateOf(path).dump();
    ExpectOnce(LinesOf(state, "012"));

    // Switched off and on without its stamps: all 30 go again, then a new one.
    ASSERT_EQ(sims.back()->Control("LOST1 restart"), "ok");
    ASSERT_EQ(sims.back()->Control("LOST1 punch 4242 1"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return StateOf(path).value("acknowledged", 0) == 31 && AllAcknowledged(path); }));
    state = StateOf(path);
    ExpectOnce(LinesOf(state, "012"));
    const std::string log = ReadFile(home.File("log.txt"));
    EXPECT_NE(log.find("were already in the punch ledger and were not written again"), std::string::npos);
}

// The receiver killed (SIGKILL) again and again while terminals push, and
// started again each time on the same port: every punch once.
TEST_F(PushReceiverTest, KilledMidBatchAndRestartedEveryPunchOnce) {
    AddPush("East", "31", "KILL1");
    AddPush("West", "32", "KILL2");
    const int port = FreeLoopbackPort();
    StartServe("", port);
    // Slow bodies keep a batch in flight most of the time.
    const json east = PushState("KILL1", 300, 30000, 40), west = PushState("KILL2", 300, 40000, 40);
    const std::string e = StartSim(east, {"slow_body_ms=1"}), w = StartSim(west, {"slow_body_ms=1"});
    for (int round = 0; round < 6 && !(AllAcknowledged(e) && AllAcknowledged(w)); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + 170 * round));
        serve.Kill();
        StartServe("", port);
    }
    ASSERT_TRUE(WaitUntil([&] { return AllAcknowledged(e) && AllAcknowledged(w); }, 90));
    std::vector<std::string> expected = LinesOf(east, "031");
    for (const auto& l : LinesOf(west, "032")) expected.push_back(l);
    ExpectOnce(expected);
}

// An unknown serial number is told nothing and its punches stay on it; it is
// listed as pending until it is added, and then they come.
TEST_F(PushReceiverTest, UnknownSerialSendsNothingUntilAdded) {
    StartServe();
    const json state = PushState("NEWONE", 3, 500);
    const std::string path = StartSim(state);
    ASSERT_TRUE(WaitUntil([&] {
        const CliRun r = RunCli(home.Path(), {"terminals", "--pending", "--json"});
        return r.status == 0 && r.out.find("\"NEWONE\"") != std::string::npos;
    }));
    EXPECT_EQ(StateOf(path).value("acknowledged", -1), 0);
    EXPECT_TRUE(Records().empty());
    EXPECT_NE(ReadFile(home.File("log.txt")).find("NEWONE from 127.0.0.1 is not in the terminal table"),
              std::string::npos);

    AddPush("New branch", "4", "NEWONE");
    ASSERT_TRUE(WaitUntil([&] { return AllAcknowledged(path); }));
    ExpectOnce(LinesOf(state, "004"));
    EXPECT_TRUE(WaitUntil([&] {
        const CliRun r = RunCli(home.Path(), {"terminals", "--pending"});
        return r.status == 0 && r.out.find("NEWONE") == std::string::npos;
    }));
}

// Users added and deleted and the information read through the queue: each
// waits for the terminal's result; the clock of a terminal running an hour
// off is set from the PC's when it registers.
TEST_F(PushReceiverTest, QueuedCommandsReachTheTerminalAndTheirResultsComeBack) {
    AddPush("Office", "3", "CMD1");
    StartServe();
    const std::string path = StartSim(PushState("CMD1", 0, 1), {"clock_skew=-3600"});

    CliRun r = RunCli(home.Path(), {"users", "Office", "add", "77", "--name", "Dana Levi", "--card", "4321",
                                    "--privilege", "manager"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "saved 77\n");
    json s = StateOf(path);
    ASSERT_EQ(s["users"].size(), 1u) << s.dump();
    EXPECT_EQ(s["users"][0]["pin"], "77");
    EXPECT_EQ(s["users"][0]["name"], "Dana Levi");
    EXPECT_EQ(s["users"][0]["card"], "4321");
    EXPECT_EQ(s["users"][0]["privilege"], 14);

    r = RunCli(home.Path(), {"info", "Office"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("UserCount\t1\n"), std::string::npos) << r.out;

    r = RunCli(home.Path(), {"users", "Office", "delete", "77"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(StateOf(path)["users"].empty());

    // The clock was set at registration: the hour's skew is gone.
    s = StateOf(path);
    EXPECT_TRUE(s.contains("clock_set")) << s.dump();
    EXPECT_LE(std::abs(s.value("clock_skew", 9999LL)), 5) << s.dump();
    const std::string log = ReadFile(home.File("log.txt"));
    EXPECT_NE(log.find("(DATA) returned 0"), std::string::npos) << log;
    EXPECT_NE(log.find("(INFO) returned 0"), std::string::npos) << log;
    // A user's name and card stay out of the log.
    EXPECT_EQ(log.find("Dana"), std::string::npos);
    EXPECT_EQ(log.find("4321"), std::string::npos);

    // A terminal that does not poll: the wait is bounded and says so.
    sims.back()->Stop();
    std::string cfg = ReadFile(home.File("config.ini"));
    cfg.replace(cfg.find("CommandWaitSeconds=20"), 21, "CommandWaitSeconds=1");
    WriteFile(home.File("config.ini"), cfg);
    r = RunCli(home.Path(), {"users", "Office", "delete", "78"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("did not poll"), std::string::npos) << r.err;
}

// The date and time update (window or varnel-cli) sets a push terminal's
// clock too: queued, and carried out at its next poll.
TEST(PushClock, DateTimeUpdateQueuesThePcClockForAPushTerminal) {
    AppHome home;  // this process's application folder, as the window's
    WriteFile(home.File("config.ini"), "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\n");
    ASSERT_EQ(RunCli(home.Path(), {"terminal", "add", "--name", "Branch", "--number", "7", "--push", "CLK1"}).status, 0);
    ServeProcess serve;
    std::string error;
    ASSERT_TRUE(serve.Start(home.Path(), error)) << error;
    TempFolder simFolder;
    const std::string path = simFolder.File("clk.json");
    WriteFile(path, json({{"serial", "CLK1"}, {"poll_ms", 200}}).dump());
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--push", serve.Url(), "--state", path}, error, 1)) << error;
    const auto setCommands = [&] {
        int n = 0;
        try {
            const json state = json::parse(ReadFile(path));
            for (const auto& c : state.value("commands", json::array()))
                n += c["command"].get<std::string>().rfind("SET OPTIONS DateTime=", 0) == 0;
        } catch (const std::exception&) {
        }
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return setCommands() == 1; })) << ReadFile(path);  // at registration

    TerminalList list;
    SetupListColumns(list);
    TerminalRow row;
    row.cells = {"Branch", "7", kConnPush, "CLK1", "", "", "1", "0", "", "1"};
    row.checked = true;
    list.AddRow(row);
    CapturedOperator op;
    const DateTimeSummary s = DateTimeUpdate(list);
    EXPECT_EQ(s.selected, 1);
    EXPECT_EQ(s.failed, 0);
    EXPECT_EQ(op.lines, (std::vector<std::string>{"עדכון שעה בשעון 'Branch' הצליח", "הסתיים עדכון תאריך/שעה בשעונים"}));
    EXPECT_EQ(list.Row(0).icon, kIconOk);
    EXPECT_TRUE(WaitUntil([&] { return setCommands() == 2; }));
}

// What does not belong: unknown paths, bad serial numbers, lines that are no
// punches, bodies beyond the bound, posts of unknown terminals.
TEST_F(PushReceiverTest, MalformedOversizedAndStrangeRequestsWriteNothing) {
    AddPush("Gate", "9", "BAD1");
    StartServe();
    const int port = serve.Port();
    const struct {
        const char* what;
        std::string request;
        const char* status;
        const char* body;
    } kCases[] = {
        {"unknown path", HttpGet("/etc/passwd"), " 404 ", ""},
        {"serial with a path in it", HttpGet("/iclock/cdata?SN=..%2F..%2Fetc&options=all"), " 400 ", ""},
        {"serial with a quote", HttpGet("/iclock/getrequest?SN=A'%3BDROP"), " 400 ", ""},
        {"no serial", HttpGet("/iclock/getrequest"), " 400 ", ""},
        {"unknown terminal's post", HttpPost("/iclock/cdata?SN=NOBODY&table=ATTLOG&Stamp=1", "5\t2026-03-01 08:00:00\t0\t1\t0\n"),
         " 403 ", ""},
        {"lines that are no punches",
         HttpPost("/iclock/cdata?SN=BAD1&table=ATTLOG&Stamp=3",
                  "hello\n12a\t2026-03-01 08:00:00\t0\t1\n5\t2026-02-30 08:00:00\t0\t1\n5\t2026-03-01 08:00\t0\t1\n"
                  "5\t2026-03-01 08:00:00\t999\t1\n"),
         " 200 ", "OK:5"},
        {"body beyond the bound",
         "POST /iclock/cdata?SN=BAD1&table=ATTLOG&Stamp=9 HTTP/1.0\r\nContent-Length: 2000000\r\n\r\n5\t2026", " 413 ",
         ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string a = RawHttp(port, c.request);
        EXPECT_NE(a.find(c.status), std::string::npos) << a;
        EXPECT_NE(a.find(c.body), std::string::npos) << a;
    }
    EXPECT_TRUE(Records().empty());
    // A good line among bad ones is taken; the bad ones are logged.
    const std::string a = RawHttp(port, HttpPost("/iclock/cdata?SN=BAD1&table=ATTLOG&Stamp=4",
                                                 "x\n42\t2026-03-01 08:00:00\t1\t1\t7\t0\t0\t\t\n"));
    EXPECT_NE(a.find("OK:2"), std::string::npos) << a;
    ExpectOnce({Kaldor("009", 1, "2026-03-01 08:00:00", 42, 7)});
    EXPECT_NE(ReadFile(home.File("log.txt")).find("sent a line that is no punch"), std::string::npos);
}

// A client that trickles its body is cut off at the request deadline, while
// other terminals are answered meanwhile.
TEST_F(PushReceiverTest, SlowClientIsCutOffWhileOthersAreServed) {
    AddPush("Gate", "9", "SLOW1");
    StartServe();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(serve.Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string body = "5\t2026-03-01 08:00:00\t0\t1\t0\n";
    const std::string head = "POST /iclock/cdata?SN=SLOW1&table=ATTLOG&Stamp=1 HTTP/1.0\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    size_t sent = 0;
    bool cut = false;
    bool othersServed = false;
    while (sent < body.size() && !cut) {
        // One byte each 400 ms: 29 bytes would take 12 s; the deadline is 2 s.
        if (::send(fd, body.data() + sent, 1, MSG_NOSIGNAL) != 1) {
            cut = true;
            break;
        }
        ++sent;
        if (!othersServed)
            othersServed = RawHttp(serve.Port(), HttpGet("/iclock/getrequest?SN=SLOW1")).find(" 200 ") != std::string::npos;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 400) > 0) {
            char b[512];
            if (::recv(fd, b, sizeof b, 0) <= 0) cut = true;
        }
    }
    ::close(fd);
    EXPECT_TRUE(cut) << "sent all " << sent << " bytes without being cut off";
    EXPECT_LT(sent, body.size());
    EXPECT_TRUE(othersServed);
    EXPECT_TRUE(Records().empty());
}

// Two push terminals and a scheduled download of a ZK terminal on the same
// folder at once: the run lock keeps their writes apart, and every punch is
// in the file once.
TEST_F(PushReceiverTest, TwoTerminalsPushWhileAutoRunsOnTheSameFolder) {
    SimFleet zk(simFolder.Path() + "zk-");
    json zkPunches = json::array();
    for (long i = 0; i < 300; ++i)
        zkPunches.push_back({{"user", std::to_string(9000 + i)}, {"time", PunchTime(i * 61)}, {"state", 0},
                             {"verify", 1}, {"workcode", 0}});
    zk.Add("zk", {{"kind", "TFT"}, {"punches", zkPunches}});
    ASSERT_TRUE(zk.Start()) << zk.error;
    ASSERT_EQ(RunCli(home.Path(), {"terminal", "add", "--name", "Hall", "--number", "5", "--ip", zk.Address(0)}).status, 0);
    AddPush("North", "21", "NORTH");
    AddPush("South", "22", "SOUTH");
    StartServe();
    const json north = PushState("NORTH", 400, 10000, 50), south = PushState("SOUTH", 400, 20000, 50);
    const std::string n = StartSim(north), s = StartSim(south);
    const CliRun autoRun = RunCli(home.Path(), {"/AUTO"});
    EXPECT_EQ(autoRun.status, 0) << autoRun.out << autoRun.err;
    ASSERT_TRUE(WaitUntil([&] { return AllAcknowledged(n) && AllAcknowledged(s); }, 60));
    std::vector<std::string> expected = LinesOf(north, "021");
    for (const auto& l : LinesOf(south, "022")) expected.push_back(l);
    for (long i = 0; i < 300; ++i) expected.push_back(Kaldor("005", 0, PunchTime(i * 61), 9000 + i));
    ExpectOnce(expected);
}

}  // namespace
}  // namespace varnel::test

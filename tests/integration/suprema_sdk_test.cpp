// The nine BS_ functions through the run-time loader and our stand-in
// library, against varnel-sim --suprema on loopback.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/operator.h"
#include "sdk/suprema/bs_sdk.h"
#include "support/suprema_sim.h"
#include "support/temp_folder.h"

using namespace varnel;
using namespace varnel::suprema;
using nlohmann::json;

namespace {

const std::string kBin = VARNEL_BIN_DIR;

class RecordingOperator : public ConsoleOperator {
public:
    void StatusLine(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

struct Entry {
    int event;
    int tna;
    int32_t time;  // wall-clock seconds
    int32_t user;
};

std::string TimeText(int32_t seconds) {
    std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Records whose every field differs from its neighbours', including
// non-punch events, out-of-range T&A values and negative user ids.
std::vector<Entry> MakeLog(int n) {
    static const int kEvents[] = {0x27, 0x37, 0x2A, 0xFF, 0x00};
    static const int kTna[] = {0, 1, -1, 7, 32767, -32768};
    std::vector<Entry> log;
    for (int i = 0; i < n; ++i) {
        log.push_back({kEvents[i % 5], kTna[i % 6], 1330934829 + i * 61, (i % 7 == 3) ? -i : 100000 + i * 13});
    }
    return log;
}

json StateJson(int32_t deviceId, int32_t deviceType, const std::vector<Entry>& log) {
    json entries = json::array();
    for (const auto& e : log) {
        entries.push_back({{"event", e.event}, {"tna", e.tna}, {"time", TimeText(e.time)}, {"user", e.user}});
    }
    return {{"device_id", deviceId}, {"device_type", deviceType}, {"log", entries}};
}

class SupremaSdkTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetOperator(&op_);
        Bs().Reset();
    }
    void TearDown() override {
        SetOperator(nullptr);
        Bs().Reset();
        // A simulator that crashed, leaked or raced (under the sanitizers)
        // ends with a non-zero status.
        for (auto& sim : sims_) EXPECT_EQ(sim->Stop(), 0) << "varnel-sim did not end cleanly";
    }

    // The state file of the simulator started last.
    json State() const { return json::parse(test::ReadFile(statePath_)); }

    // Each simulator gets a state file of its own and lives until TearDown.
    test::SupremaSimProcess* StartSim(const json& state, const std::vector<std::string>& faults = {}) {
        statePath_ = home_.File("suprema" + std::to_string(sims_.size()) + ".json");
        test::WriteFile(statePath_, state.dump());
        sims_.push_back(std::make_unique<test::SupremaSimProcess>(statePath_, faults));
        EXPECT_TRUE(sims_.back()->Ready());
        return sims_.back().get();
    }

    // Open, read the id and hand it back, as a session does.
    int32_t Connect(const test::SupremaSimProcess& sim) {
        int32_t handle = 0, id = 0, type = 0;
        EXPECT_EQ(Bs().BS_OpenSocket(sim.Address(), 1470, handle), 0);
        EXPECT_EQ(Bs().BS_GetDeviceID(handle, id, type), 0);
        EXPECT_EQ(Bs().BS_SetDeviceID(handle, id, type), 0);
        return handle;
    }

    void UseLibrary(const std::string& path) {
        test::WriteFile(home_.File("config.ini"), "[Config]\r\nFileFormat=KORVAN\r\nSupremaSdk=" + path + "\r\n");
        Bs().Reset();
    }

    test::AppHome home_;
    RecordingOperator op_;
    std::string statePath_;
    std::vector<std::unique_ptr<test::SupremaSimProcess>> sims_;
};

TEST_F(SupremaSdkTest, OpensIdentifiesAndCloses) {
    auto sim = StartSim(StateJson(1234567, 1, MakeLog(2)));
    EXPECT_EQ(Bs().BS_InitSDK(), 0);

    int32_t handle = 0, id = 0, type = 0;
    ASSERT_EQ(Bs().BS_OpenSocket(sim->Address(), 1470, handle), 0);
    EXPECT_NE(handle, 0);
    ASSERT_EQ(Bs().BS_GetDeviceID(handle, id, type), 0);
    EXPECT_EQ(id, 1234567);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(Bs().BS_SetDeviceID(handle, id, type), 0);
    EXPECT_EQ(Bs().BS_CloseSocket(handle), 0);

    // A closed handle reaches nothing any more.
    EXPECT_NE(Bs().BS_GetDeviceID(handle, id, type), 0);
    std::vector<BsLogRecord> buf(kBatchLimit);
    int32_t count = -1;
    EXPECT_NE(Bs().BS_ReadLogEx(handle, 0, 0, count, buf.data()), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(op_.lines.empty()) << op_.lines.front();
}

TEST_F(SupremaSdkTest, NewConnectionReplacesTheOneLeftOpen) {
    // Sessions other than the download leave their connection open; the next
    // connection must end it rather than let connections pile up.
    auto sim = StartSim(StateJson(1234567, 1, MakeLog(3)));
    const int32_t left = Connect(*sim);
    const int32_t next = Connect(*sim);
    EXPECT_NE(next, left);
    int32_t id = 0, type = 0;
    EXPECT_NE(Bs().BS_GetDeviceID(left, id, type), 0) << "the old handle is closed";
    ASSERT_EQ(Bs().BS_GetDeviceID(next, id, type), 0);
    EXPECT_EQ(id, 1234567);
    EXPECT_EQ(Bs().BS_CloseSocket(next), 0);
}

TEST_F(SupremaSdkTest, RefusedDeviceIdFailsAndKeepsTheLogClosed) {
    struct Case {
        const char* name;
        bool refuse;
        int32_t idDelta;
        int32_t typeDelta;
    };
    const Case cases[] = {
        {"terminal refuses", true, 0, 0},
        {"another device id", false, 1, 0},
        {"another device type", false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json state = StateJson(1234567, 2, MakeLog(3));
        state["refuse_device_id"] = c.refuse;
        auto sim = StartSim(state);
        int32_t handle = 0, id = 0, type = 0;
        ASSERT_EQ(Bs().BS_OpenSocket(sim->Address(), 1470, handle), 0);
        ASSERT_EQ(Bs().BS_GetDeviceID(handle, id, type), 0);
        EXPECT_NE(Bs().BS_SetDeviceID(handle, id + c.idDelta, type + c.typeDelta), 0);

        // Without a device the log stays shut: no records, no deletion.
        std::vector<BsLogRecord> buf(kBatchLimit);
        int32_t count = -1, deleted = -1;
        EXPECT_NE(Bs().BS_ReadLogEx(handle, 0, 0, count, buf.data()), 0);
        EXPECT_EQ(count, 0);
        EXPECT_NE(Bs().BS_DeleteAllLog(handle, 0, deleted), 0);
        EXPECT_EQ(State()["log"].size(), 3u);
        Bs().BS_CloseSocket(handle);
    }
}

TEST_F(SupremaSdkTest, ReadsTheWholeLogInBatchesWithEveryFieldIntact) {
    for (int n : {0, 5, kBatchLimit, kBatchLimit + 100}) {
        SCOPED_TRACE(n);
        const auto log = MakeLog(n);
        auto sim = StartSim(StateJson(1234567, 1, log));
        const int32_t handle = Connect(*sim);

        // The program's buffer: the second read lands right after the first batch.
        std::vector<BsLogRecord> buf(50001);
        int32_t first = -1;
        ASSERT_EQ(Bs().BS_ReadLogEx(handle, 0, 0, first, buf.data()), 0);
        int32_t total = first;
        if (first == kBatchLimit) {
            int32_t second = -1;
            ASSERT_EQ(Bs().BS_ReadNextLogEx(handle, 0, 0, second, buf.data() + kBatchLimit), 0);
            total += second;
            int32_t third = -1;
            EXPECT_EQ(Bs().BS_ReadNextLogEx(handle, 0, 0, third, buf.data() + total), 0);
            EXPECT_EQ(third, 0) << "the log is exhausted after the second batch";
        }
        EXPECT_EQ(first, std::min(n, kBatchLimit));
        ASSERT_EQ(total, n);
        for (int i = 0; i < n; ++i) {
            const BsLogRecord& r = buf[static_cast<size_t>(i)];
            ASSERT_EQ(r.EventCode(), log[i].event) << i;
            ASSERT_EQ(r.TnaEvent(), log[i].tna) << i;
            ASSERT_EQ(r.EventTime(), log[i].time) << i;
            ASSERT_EQ(r.UserId(), log[i].user) << i;
        }
        // Reading keeps the records on the terminal; a fresh read starts over.
        int32_t again = -1;
        ASSERT_EQ(Bs().BS_ReadLogEx(handle, 0, 0, again, buf.data()), 0);
        EXPECT_EQ(again, first);
        EXPECT_EQ(State()["log"].size(), static_cast<size_t>(n));
        EXPECT_EQ(Bs().BS_CloseSocket(handle), 0);
    }
}

TEST_F(SupremaSdkTest, RecordTimesAreWallClockWithoutZoneShift) {
    // The same state must read the same seconds whatever zone the PC is in.
    ::setenv("TZ", "XYZ-3", 1);  // three hours east of UTC, no tz files needed
    ::tzset();
    auto sim = StartSim(json::parse(R"({"device_id": 1234567, "device_type": 1,
        "log": [{"event": 39, "tna": 0, "time": "2012-03-05 08:07:09", "user": 123}]})"));
    const int32_t handle = Connect(*sim);
    std::vector<BsLogRecord> buf(kBatchLimit);
    int32_t count = 0;
    ASSERT_EQ(Bs().BS_ReadLogEx(handle, 0, 0, count, buf.data()), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(buf[0].EventCode(), 39);
    EXPECT_EQ(buf[0].UserId(), 123);
    EXPECT_EQ(buf[0].EventTime(), 1330934829);
    Bs().BS_CloseSocket(handle);
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(SupremaSdkTest, DeletesAllRecordsAndWritesTheStateBack) {
    auto sim = StartSim(StateJson(1234567, 1, MakeLog(5)));
    const int32_t handle = Connect(*sim);
    int32_t deleted = -1;
    ASSERT_EQ(Bs().BS_DeleteAllLog(handle, 0, deleted), 0);
    EXPECT_EQ(deleted, 5);
    EXPECT_TRUE(State()["log"].empty());

    std::vector<BsLogRecord> buf(kBatchLimit);
    int32_t count = -1;
    ASSERT_EQ(Bs().BS_ReadLogEx(handle, 0, 0, count, buf.data()), 0);
    EXPECT_EQ(count, 0);
    Bs().BS_CloseSocket(handle);
}

TEST_F(SupremaSdkTest, SetTimeValueArrivesUnchanged) {
    json state = StateJson(1234567, 1, {});
    state["log"] = json::parse(R"([{"event": 55, "tna": 1, "time": "2012-03-05 08:07:09", "user": 7}])");
    state["note"] = "kept";
    auto sim = StartSim(state);
    const int32_t handle = Connect(*sim);
    const struct {
        int32_t seconds;
        const char* clock;
    } cases[] = {
        {1767225600, "2026-01-01 00:00:00"},
        {1330934829, "2012-03-05 08:07:09"},
        {2147483647, "2038-01-19 03:14:07"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Bs().BS_SetTime(handle, c.seconds), 0);
        const json now = State();
        EXPECT_EQ(now["clock"], c.clock);
        // Writing the clock leaves everything else in the file as it was.
        EXPECT_EQ(now["log"], state["log"]);
        EXPECT_EQ(now["note"], "kept");
    }
    Bs().BS_CloseSocket(handle);
}

TEST_F(SupremaSdkTest, ConfiguredLibraryIsTheOneLoaded) {
    // An office names its library in config.ini; here that is our stand-in
    // under its full path, which must then serve the calls.
    UseLibrary(kBin + "/" + kStandInLibrary);
    EXPECT_EQ(BsSdk::LibraryPath(), kBin + "/" + kStandInLibrary);
    auto sim = StartSim(StateJson(42, 3, MakeLog(1)));
    const int32_t handle = Connect(*sim);
    EXPECT_EQ(Bs().BS_CloseSocket(handle), 0);
    EXPECT_TRUE(op_.lines.empty());
}

TEST_F(SupremaSdkTest, UnusableLibraryIsReportedOnceAndEveryCallFails) {
    struct Case {
        const char* name;
        std::string library;
        std::string told;  // what the one status line must name
    };
    const Case cases[] = {
        {"missing file", home_.File("no-such-bs-library.so"), "no-such-bs-library.so"},
        {"lacks BS_SetTime", kBin + "/libvarnel_test_bs_incomplete.so", "BS_SetTime"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        op_.lines.clear();
        test::WriteFile(home_.File("log.txt"), "");
        UseLibrary(c.library);

        int32_t handle = 77, id = 5, type = 6, count = -1, deleted = -1;
        std::vector<BsLogRecord> buf(4);
        EXPECT_NE(Bs().BS_InitSDK(), 0);
        EXPECT_NE(Bs().BS_OpenSocket("127.0.0.1", 1470, handle), 0);
        EXPECT_EQ(handle, 77) << "nothing is filled in";
        EXPECT_NE(Bs().BS_GetDeviceID(handle, id, type), 0);
        EXPECT_EQ(id, 5);
        EXPECT_NE(Bs().BS_SetDeviceID(handle, id, type), 0);
        EXPECT_NE(Bs().BS_ReadLogEx(handle, 0, 0, count, buf.data()), 0);
        EXPECT_EQ(count, 0);
        EXPECT_NE(Bs().BS_ReadNextLogEx(handle, 0, 0, count, buf.data()), 0);
        EXPECT_NE(Bs().BS_DeleteAllLog(handle, 0, deleted), 0);
        EXPECT_NE(Bs().BS_SetTime(handle, 1767225600), 0);
        EXPECT_NE(Bs().BS_CloseSocket(handle), 0);

        ASSERT_EQ(op_.lines.size(), 1u) << "told once, however many calls fail";
        EXPECT_NE(op_.lines[0].find(c.told), std::string::npos) << op_.lines[0];
        const std::string logText = test::ReadFile(home_.File("log.txt"));
        EXPECT_NE(logText.find(c.told), std::string::npos) << logText;
        EXPECT_EQ(logText.find("\r\n"), logText.size() - 2) << "one log line: " << logText;
    }
}

TEST_F(SupremaSdkTest, BrokenConnectionGivesFailureNeverAShortSuccess) {
    // Bytes of the replies before the first read: hello 20, device id 24, select 16.
    const int beforeRead = 60;
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        bool failsAtSelect;  // else the first read fails
        int32_t code;        // expected result, 0 = any non-zero
    };
    const Case cases[] = {
        {"dropped in the middle of a batch", {"drop_after_bytes=" + std::to_string(beforeRead + 12 + 8 + 24 * 100)},
         false, 0},
        {"dropped right after the reply header", {"drop_after_bytes=" + std::to_string(beforeRead + 12)}, false, 0},
        {"dropped at the read", {"drop_at=BS_ReadLogEx"}, false, 0},
        {"dropped at the device selection", {"drop_at=BS_SetDeviceID"}, true, 0},
        {"reply too slow", {"delay_ms=3000"}, true, 0},
        {"no reply at all", {"silent_at=BS_ReadLogEx"}, false, 0},
        {"terminal error code", {"error=BS_ReadLogEx:-77"}, false, -77},
    };
    ::setenv("VARNEL_BS_TIMEOUT_MS", "400", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sim = StartSim(StateJson(1234567, 1, MakeLog(500)), c.faults);
        int32_t handle = 0, id = 0, type = 0;
        if (c.failsAtSelect) {
            Bs().BS_OpenSocket(sim->Address(), 1470, handle);
            Bs().BS_GetDeviceID(handle, id, type);
            EXPECT_NE(Bs().BS_SetDeviceID(handle, id, type), 0);
        } else {
            handle = Connect(*sim);
            std::vector<BsLogRecord> buf(kBatchLimit);
            int32_t count = -1;
            const int32_t r = Bs().BS_ReadLogEx(handle, 0, 0, count, buf.data());
            if (c.code != 0) {
                EXPECT_EQ(r, c.code);
            } else {
                EXPECT_NE(r, 0);
                // The connection is gone: the next read fails too instead of
                // taking a late reply for its own.
                int32_t next = -1;
                EXPECT_NE(Bs().BS_ReadNextLogEx(handle, 0, 0, next, buf.data()), 0);
                EXPECT_EQ(next, 0);
            }
            EXPECT_EQ(count, 0);
        }
        Bs().BS_CloseSocket(handle);
        EXPECT_EQ(State()["log"].size(), 500u) << "nothing lost on the terminal";
    }
    ::unsetenv("VARNEL_BS_TIMEOUT_MS");
}

TEST_F(SupremaSdkTest, NothingListeningFailsAtOnce) {
    // A terminal that is switched off: the address answers with a refusal.
    const std::string host = test::OwnLoopbackHost();
    const std::string address = host + ":" + std::to_string(test::FreePort(host));
    int32_t handle = 0, id = 0, type = 0;
    EXPECT_NE(Bs().BS_OpenSocket(address, 1470, handle), 0);
    Bs().BS_GetDeviceID(handle, id, type);
    EXPECT_NE(Bs().BS_SetDeviceID(handle, id, type), 0);
    EXPECT_TRUE(op_.lines.empty()) << "the library itself is fine";
}

TEST_F(SupremaSdkTest, SimulatorServesSeveralClientsAtOnce) {
    // The program holds one connection, but several PCs may reach one
    // terminal; each connection keeps its own read position.
    auto sim = StartSim(StateJson(1234567, 1, MakeLog(kBatchLimit + 7)));
    void* lib = ::dlopen((kBin + "/" + kStandInLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr);
    auto open = reinterpret_cast<BS_OpenSocket_t>(::dlsym(lib, "BS_OpenSocket"));
    auto getId = reinterpret_cast<BS_GetDeviceID_t>(::dlsym(lib, "BS_GetDeviceID"));
    auto setId = reinterpret_cast<BS_SetDeviceID_t>(::dlsym(lib, "BS_SetDeviceID"));
    auto read = reinterpret_cast<BS_ReadLogEx_t>(::dlsym(lib, "BS_ReadLogEx"));
    auto readNext = reinterpret_cast<BS_ReadNextLogEx_t>(::dlsym(lib, "BS_ReadNextLogEx"));
    auto setTime = reinterpret_cast<BS_SetTime_t>(::dlsym(lib, "BS_SetTime"));
    auto close = reinterpret_cast<BS_CloseSocket_t>(::dlsym(lib, "BS_CloseSocket"));
    ASSERT_TRUE(open && getId && setId && read && readNext && setTime && close);

    std::atomic<int> failures{0};
    auto client = [&](int rounds, bool alsoSetTime) {
        std::vector<BsLogRecord> buf(2 * kBatchLimit);
        for (int r = 0; r < rounds; ++r) {
            int32_t h = 0, id = 0, type = 0, first = 0, second = 0;
            if (open(sim->Address().c_str(), 1470, &h) != 0 || getId(h, &id, &type) != 0 ||
                setId(h, id, type) != 0 || read(h, 0, 0, &first, buf.data()) != 0 ||
                readNext(h, 0, 0, &second, buf.data() + kBatchLimit) != 0 || first != kBatchLimit || second != 7 ||
                buf[kBatchLimit + 6].UserId() != MakeLog(kBatchLimit + 7).back().user ||
                (alsoSetTime && setTime(h, 1767225600 + r) != 0)) {
                ++failures;
            }
            close(h);
        }
    };
    std::thread a(client, 4, false), b(client, 4, true), c(client, 4, false);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(State()["clock"], "2026-01-01 00:00:03");
    ::dlclose(lib);
}

TEST(SupremaSimTest, RejectsBadStateAndFaultOptions) {
    test::TempFolder dir;
    const std::string state = dir.File("s.json");
    const std::string addr = test::OwnLoopbackHost() + ":" + std::to_string(test::FreePort(test::OwnLoopbackHost()));
    struct Case {
        const char* name;
        std::string stateText;
        std::vector<std::string> extra;
    };
    const Case cases[] = {
        {"not JSON", "{\"log\": [", {}},
        {"event above 255", R"({"log": [{"event": 256, "tna": 0, "time": "2012-03-05 08:07:09", "user": 1}]})", {}},
        {"impossible date", R"({"log": [{"event": 39, "tna": 0, "time": "2012-02-30 08:07:09", "user": 1}]})", {}},
        {"device id too wide", R"({"device_id": 4294967296})", {}},
        {"unknown fault", "{}", {"--fault", "explode=1"}},
        {"error fault without a code", "{}", {"--fault", "error=BS_ReadLogEx"}},
        {"fault at an unknown function", "{}", {"--fault", "drop_at=BS_Nothing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(state, c.stateText);
        std::vector<std::string> args = {"--suprema", addr, "--state", state};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::string out;
        EXPECT_EQ(test::RunSim(args, out), 1);
        EXPECT_EQ(out.find("ready"), std::string::npos);
        EXPECT_EQ(test::ReadFile(state), c.stateText) << "a refused state file is left alone";
    }
}

}  // namespace

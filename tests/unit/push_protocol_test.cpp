// The push protocol's texts without sockets: attendance lines, command
// results, the options answer and the command texts the queue holds.
#include <gtest/gtest.h>

#include "jobs/terminal_load.h"
#include "push/push_protocol.h"
#include "terminals/push_store.h"
#include "support/temp_folder.h"

namespace varnel::push {
namespace {

TEST(PushProtocol, AttendanceLinesAreReadOrRefusedOneByOne) {
    const struct {
        const char* line;
        bool punch;
    } kLines[] = {
        {"123\t2026-03-01 08:07:09\t1\t15\t4", true},
        {"123\t2026-03-01 08:07:09\t0\t1\t\t0\t0\t\t\t", true},  // newer firmware's extra fields
        {"123\t2026-03-01 08:07:09\t0\t1", true},                // no work code
        {" 42 \t2024-02-29 23:59:59\t5\t255\t0", true},          // a leap day, blanks around the number
        {"123\t2025-02-29 08:00:00\t0\t1\t0", false},            // no such day
        {"123\t2026-03-01 24:00:00\t0\t1\t0", false},
        {"123\t2026-3-1 08:07:09\t0\t1\t0", false},
        {"12a\t2026-03-01 08:07:09\t0\t1\t0", false},
        {"\t2026-03-01 08:07:09\t0\t1\t0", false},
        {"123\t2026-03-01 08:07:09\t256\t1\t0", false},
        {"123\t2026-03-01 08:07:09\t0\t-1\t0", false},
        {"123\t2026-03-01 08:07:09\t0\t1\tx9", false},
        {"123 2026-03-01 08:07:09 0 1 0", false},  // blanks, not tabs
        {"1234567890123456789012345\t2026-03-01 08:07:09\t0\t1\t0", false},
    };
    for (const auto& c : kLines) {
        SCOPED_TRACE(c.line);
        const auto b = ParseAttLog(std::string(c.line) + "\r\n");
        ASSERT_TRUE(b);
        EXPECT_EQ(b->lines, 1u);
        EXPECT_EQ(b->punches.size(), c.punch ? 1u : 0u);
        EXPECT_EQ(b->rejected.size(), c.punch ? 0u : 1u);
    }
    const auto b = ParseAttLog("123\t2026-03-01 08:07:09\t1\t15\t4\n\n\r\n7\t2026-12-31 00:00:00\t0\t1\t0");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->lines, 2u);  // blank lines are not counted
    ASSERT_EQ(b->punches.size(), 2u);
    const PushPunch& p = b->punches[0];
    EXPECT_EQ(p.pin, "123");
    EXPECT_EQ(p.TimeText(), "2026-03-01 08:07:09");
    EXPECT_EQ(p.state, 1);
    EXPECT_EQ(p.verify, 15);
    EXPECT_EQ(p.workCode, "4");
    EXPECT_EQ(b->punches[1].TimeText(), "2026-12-31 00:00:00");
}

TEST(PushProtocol, BodiesBeyondTheBoundsAreRefusedWhole) {
    EXPECT_FALSE(ParseAttLog(std::string(kMaxBodyBytes + 1, '\n')));
    std::string many;
    for (size_t i = 0; i <= kMaxLinesPerBatch; ++i) many += "1\t2026-03-01 08:00:00\t0\t1\t0\n";
    ASSERT_LE(many.size(), kMaxBodyBytes);
    EXPECT_FALSE(ParseAttLog(many));  // within the size, beyond the line count
    // A refused line's text is shown cut short and without control characters.
    const auto b = ParseAttLog(std::string(2000, 'x') + "\x01\n");
    ASSERT_TRUE(b);
    ASSERT_EQ(b->rejected.size(), 1u);
    EXPECT_LT(b->rejected[0].size(), 120u);
}

TEST(PushProtocol, SerialNumbers) {
    for (const char* ok : {"CKJ1234567890", "A", "ab-12_C"}) EXPECT_TRUE(ValidSerial(ok)) << ok;
    for (const char* bad : {"", "../etc", "A B", "A'1", "A\t1", "Ä1", "A;1"}) EXPECT_FALSE(ValidSerial(bad)) << bad;
    EXPECT_FALSE(ValidSerial(std::string(kMaxSerialLength + 1, 'A')));
}

TEST(PushProtocol, CommandResultsWithTheirDetail) {
    const auto r = ParseCommandResults(
        "ID=5&Return=0&CMD=DATA\nID=6&Return=-1002&CMD=INFO\n~DeviceName=X\nUserCount=3\nID=x&Return=0\n"
        "ID=7&CMD=INFO\nID=8&Return=0&CMD=SET\n");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].id, 5);
    EXPECT_EQ(r[0].returnCode, 0);
    EXPECT_EQ(r[0].cmd, "DATA");
    EXPECT_EQ(r[1].id, 6);
    EXPECT_EQ(r[1].returnCode, -1002);
    // Lines after a result belong to it; broken result lines (no number, no
    // Return) are neither results nor detail.
    EXPECT_EQ(r[1].detail, "~DeviceName=X\nUserCount=3");
    EXPECT_EQ(r[2].id, 8);
}

TEST(PushProtocol, OptionsAnswerAndTimeZoneUnits) {
    PushOptions o;
    o.attLogStamp = "9911";
    o.delay = 15;
    o.timeZoneMinutes = 330;
    const std::string t = OptionsText("SN1", o);
    EXPECT_EQ(t.rfind("GET OPTION FROM: SN1\r\n", 0), 0u);
    for (const char* line : {"ATTLOGStamp=9911", "Delay=15", "TimeZone=330", "Realtime=1", "Encrypt=0",
                             "ErrorDelay=30", "TransInterval=1"})
        EXPECT_NE(t.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line;
    const struct {
        int minutes;
        const char* text;
    } kZones[] = {{0, "0"}, {120, "2"}, {-300, "-5"}, {840, "14"}, {330, "330"}, {345, "345"}, {-210, "-210"}, {-570, "-570"}};
    for (const auto& z : kZones) EXPECT_EQ(TimeZoneValue(z.minutes), z.text) << z.minutes;
    EXPECT_EQ(CommandLine(12, "INFO"), "C:12:INFO\r\n");
}

TEST(PushProtocol, CommandTextsRefuseWhatWouldBreakTheLine) {
    EXPECT_EQ(UserUpdateCommand("77", "Dana Levi", 14, "123", "4321").value(),
              "DATA UPDATE USERINFO PIN=77\tName=Dana Levi\tPri=14\tPasswd=123\tCard=4321");
    EXPECT_FALSE(UserUpdateCommand("77", "Dana\tPri=14", 0, "", ""));
    EXPECT_FALSE(UserUpdateCommand("77", "Dana", 0, "1\n2", ""));
    EXPECT_FALSE(UserUpdateCommand("7a", "Dana", 0, "", ""));
    EXPECT_FALSE(UserUpdateCommand("77", "Dana", 15, "", ""));
    EXPECT_EQ(UserDeleteCommand("0077").value(), "DATA DELETE USERINFO PIN=0077");
    EXPECT_FALSE(UserDeleteCommand(""));
    const std::string dt = SetDateTimeCommand(0);
    EXPECT_EQ(dt.rfind("SET OPTIONS DateTime=19", 0), 0u) << dt;
    EXPECT_EQ(dt.size(), std::string("SET OPTIONS DateTime=1970-01-01 00:00:00").size());
}

// The queue in a real database: commands go out once, oldest first, and a
// result is taken only from the terminal the command was for.
TEST(PushStore, QueueSendsEachCommandOnceAndTakesOnlyItsOwnTerminalsResults) {
    test::TempFolder folder;
    PushStore store(folder.Path());
    const int64_t a = store.Queue("SN1", "INFO", 100);
    const int64_t b = store.Queue("SN1", "REBOOT", 101);
    const int64_t c = store.Queue("SN2", "INFO", 102);
    EXPECT_LT(a, b);
    auto sent = store.TakeQueued("SN1", 10, 200);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, a);
    EXPECT_EQ(sent[1].command, "REBOOT");
    EXPECT_TRUE(store.TakeQueued("SN1", 10, 201).empty());
    EXPECT_FALSE(store.Complete("SN1", c, 0, "", 300));  // SN2's command
    EXPECT_TRUE(store.Complete("SN1", a, -1, "why", 300));
    const auto done = store.Command(a);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, CommandState::kDone);
    EXPECT_EQ(done->returnCode, -1);
    EXPECT_EQ(done->detail, "why");
    EXPECT_EQ(store.Command(c)->state, CommandState::kQueued);
    EXPECT_EQ(store.TakeQueued("SN2", 1, 400).size(), 1u);

    // Contacts: pending until a row holds the serial number.
    store.RecordContacts({{"SN9", 500, "127.0.0.5", false, 10}, {"SN1", 500, "127.0.0.1", false, 10}});
    store.RecordContacts({{"SN9", 600, "127.0.0.6", false, 10}});
    const auto pending = store.Pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[1].serial, "SN9");
    EXPECT_EQ(pending[1].firstSeen, 500);
    EXPECT_EQ(pending[1].lastSeen, 600);
    EXPECT_EQ(pending[1].address, "127.0.0.6");
}

}  // namespace
}  // namespace varnel::push

namespace varnel {
namespace {

// The main window's push rows: last contact in the records cell, the seen
// icon while it is within three poll intervals.
TEST(PushContacts, RowsShowLastContactAndWhetherSeenWithinThreePolls) {
    test::AppHome home;
    {
        push::PushStore store(home.Path());
        store.RecordContacts({{"SEEN1", 1000, "127.0.0.1", true, 10}});
    }
    TerminalList list;
    TerminalRow push;
    push.cells[kColConnection] = kConnPush;
    push.cells[kColIp] = "SEEN1";
    TerminalRow never = push;
    never.cells[kColIp] = "NEVER1";
    TerminalRow network;
    network.cells[kColConnection] = kConnNetwork;
    network.cells[kColRecords] = "12";
    list.AddRow(push);
    list.AddRow(never);
    list.AddRow(network);
    const struct {
        long long now;
        const char* icon;
    } kTimes[] = {{1000, kIconPushSeen}, {1030, kIconPushSeen}, {1031, kIconPushUnseen}, {1025, kIconPushSeen}};
    for (const auto& t : kTimes) {
        ShowPushContacts(list, t.now);
        EXPECT_EQ(list.Row(0).icon, t.icon) << t.now;
        EXPECT_EQ(list.Row(0).Text(kColRecords).size(), 19u) << list.Row(0).Text(kColRecords);
        EXPECT_EQ(list.Row(1).icon, kIconPushUnseen);
        EXPECT_EQ(list.Row(1).Text(kColRecords), "");
        EXPECT_EQ(list.Row(2).icon, kIconDisconnect);
        EXPECT_EQ(list.Row(2).Text(kColRecords), "12");
    }
}

}  // namespace
}  // namespace varnel

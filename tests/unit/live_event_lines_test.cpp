// The live event lines exactly as the window writes them, and the event
// payloads they come from.
#include <gtest/gtest.h>

#include "people/live_events.h"
#include "sdk/zk/zk_user_records.h"

using namespace varnel;
using varnel::zk::ZkEvent;

namespace {

ZkEvent Make(ZkEvent::Kind kind) {
    ZkEvent e;
    e.kind = kind;
    return e;
}

TEST(LiveEventLines, EveryKindAsTheWindowWritesIt) {
    struct Case {
        ZkEvent event;
        std::string line;
    };
    std::vector<Case> cases;
    ZkEvent e = Make(ZkEvent::Kind::kCard);
    e.card = 4294967295;
    cases.push_back({e, "העברת כרטיס:4294967295"});
    e = Make(ZkEvent::Kind::kVerify);
    e.userId = 12;
    cases.push_back({e, "העברת טביעת אצבע: עובד מספר 12"});
    e.userId = -1;
    cases.push_back({e, "העברת טביעת אצבע: עובד לא מזוהה "});
    e.userId = 99998;
    cases.push_back({e, "העברת טביעת אצבע: עובד מספר 99998"});
    e.userId = 123456;
    cases.push_back({e, "העברת כרטיס רשום: מספר כרטיס  123456"});
    e = Make(ZkEvent::Kind::kAttendance);
    e.enrollment = "12";
    e.state = 0;
    e.verify = 1;
    e.year = 2012, e.month = 3, e.day = 5, e.hour = 8, e.minute = 7, e.second = 9;
    cases.push_back({e, "רשומת נוכחות: מס. עובד: 12 , מצב: כניסה , זיהוי: אצבע , תאריך/שעה: 5/3/2012 8:7:9"});
    e.state = 1, e.verify = 2;
    cases.push_back({e, "רשומת נוכחות: מס. עובד: 12 , מצב: יציאה , זיהוי: כרטיס , תאריך/שעה: 5/3/2012 8:7:9"});
    e.state = 4, e.verify = 0;
    cases.push_back({e, "רשומת נוכחות: מס. עובד: 12 , מצב:  , זיהוי: סיסמה , תאריך/שעה: 5/3/2012 8:7:9"});
    e.verify = 15;
    cases.push_back({e, "רשומת נוכחות: מס. עובד: 12 , מצב:  , זיהוי:  , תאריך/שעה: 5/3/2012 8:7:9"});
    e = Make(ZkEvent::Kind::kNewUser);
    e.enrollment = "812";
    cases.push_back({e, "רישום עובד חדש: מספר עובד 812"});
    e = Make(ZkEvent::Kind::kEnrollFinger);
    e.enrollment = "77", e.finger = 1, e.result = 0, e.templateSize = 1024;
    cases.push_back({e, "רישום טביעת אצבע חדשה: מספר עובד: 77 , מס. טביעת אצבע: 1 , תוצאה: 0 , גודל תבנית: 1024"});
    e.result = 6, e.templateSize = 0;
    cases.push_back({e, "רישום עובד חדש נכשל: מספר עובד: 77 , מס. טביעת אצבע: 1 , תוצאה: 6 , גודל תבנית: 0"});
    e = Make(ZkEvent::Kind::kFingerScore);
    e.score = 100;
    cases.push_back({e, "SCORE=100"});
    for (const auto& c : cases) EXPECT_EQ(EventLine(c.event), c.line);
}

TEST(LiveEventLines, PayloadsDecodeAndShortOnesAreDropped) {
    std::vector<zk::UserRecord> known(1);
    known[0].serial = 3;
    known[0].enrollment = "4711";
    // A verify names the user by serial number; unknown serials stay numbers.
    const uint8_t verify[7] = {3, 0, 0, 0, 1, 0, 0};
    auto e = zk::DecodeEvent(zk::ev::kVerify, verify, sizeof verify, known, "", 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->userId, 4711);
    const uint8_t unknown[7] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0};
    EXPECT_EQ(zk::DecodeEvent(zk::ev::kVerify, unknown, 7, known, "", 0)->userId, -1);
    const uint8_t other[4] = {9, 0, 0, 0};
    EXPECT_EQ(zk::DecodeEvent(zk::ev::kVerify, other, 4, known, "", 0)->userId, 9);
    // Attendance: 24 bytes number, verify, state, six time bytes.
    uint8_t att[32] = {'1', '2'};
    att[24] = 1, att[25] = 0, att[26] = 12, att[27] = 3, att[28] = 5, att[29] = 8, att[30] = 7, att[31] = 9;
    e = zk::DecodeEvent(zk::ev::kAttLog, att, sizeof att, known, "", 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(EventLine(*e), "רשומת נוכחות: מס. עובד: 12 , מצב: כניסה , זיהוי: אצבע , תאריך/שעה: 5/3/2012 8:7:9");
    // A failed result carries only its code: the finger started last is named.
    const uint8_t failed[2] = {4, 0};
    e = zk::DecodeEvent(zk::ev::kEnrollFinger, failed, 2, known, "55", 2);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->enrollment, "55");
    EXPECT_EQ(e->finger, 2);
    EXPECT_EQ(e->result, 4);
    EXPECT_FALSE(zk::DecodeEvent(zk::ev::kAttLog, att, 31, known, "", 0));
    EXPECT_FALSE(zk::DecodeEvent(zk::ev::kCard, att, 3, known, "", 0));
    EXPECT_FALSE(zk::DecodeEvent(zk::ev::kFinger, nullptr, 0, known, "", 0));
}

// An older terminal's short attendance forms, written byte by byte from
// their published layouts: number, then state (here 1, out), verify (here 2,
// card), then the six time bytes.
TEST(LiveEventLines, ShortAttendanceFormsDecodeByTheirSize) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* number;
    };
    const Case cases[] = {
        {{0x39, 0x30, 1, 2, 26, 11, 30, 23, 59, 58}, "12345"},
        {{0x15, 0xCD, 0x5B, 0x07, 1, 2, 26, 11, 30, 23, 59, 58}, "123456789"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 26, 11, 30, 23, 59, 58}, "4294967295"},
        {{0x39, 0x30, 1, 2, 26, 11, 30, 23, 59, 58, 0xAA, 0xBB, 0xCC, 0xDD}, "12345"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        const auto e = zk::DecodeEvent(zk::ev::kAttLog, c.bytes.data(), c.bytes.size(), {}, "", 0);
        ASSERT_TRUE(e);
        EXPECT_EQ(EventLine(*e), std::string("רשומת נוכחות: מס. עובד: ") + c.number +
                                     " , מצב: יציאה , זיהוי: כרטיס , תאריך/שעה: 30/11/2026 23:59:58");
        EXPECT_EQ(e->workCode, 0);
    }
    // Sizes between the short forms and the long one are no known form.
    for (size_t size : {9u, 11u, 13u, 15u, 24u, 31u}) {
        const std::vector<uint8_t> bytes(size, 1);
        EXPECT_FALSE(zk::DecodeEvent(zk::ev::kAttLog, bytes.data(), size, {}, "", 0)) << size;
    }
}

TEST(UserRecords, BothFormsRoundTripAndTheTokenCarriesLevelAndState) {
    for (bool tft : {true, false}) {
        zk::UserRecord u;
        u.serial = 513;
        u.enrollment = "2147483647";
        u.name = tft ? std::string(23, 'n') : std::string(8, 'n');
        u.password = tft ? "12345678" : "12345";
        u.privilege = 3;
        u.enabled = false;
        u.card = 4294967295u;
        std::vector<uint8_t> entry;
        ASSERT_TRUE(zk::EncodeUser(u, tft, entry));
        ASSERT_EQ(entry.size(), tft ? zk::kTftUserSize : zk::kLcdUserSize);
        std::vector<uint8_t> set(4);
        zk::PutU32(set.data(), static_cast<uint32_t>(entry.size()));
        set.insert(set.end(), entry.begin(), entry.end());
        std::vector<zk::UserRecord> back;
        ASSERT_TRUE(zk::DecodeUsers(set.data(), set.size(), tft, back));
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].serial, 513);
        EXPECT_EQ(back[0].enrollment, u.enrollment);
        EXPECT_EQ(back[0].name, u.name);
        EXPECT_EQ(back[0].password, u.password);
        EXPECT_EQ(back[0].privilege, 3);
        EXPECT_FALSE(back[0].enabled);
        EXPECT_EQ(back[0].card, 4294967295u);
        // A size that is no whole number of entries is refused.
        set[0] ^= 1;
        EXPECT_FALSE(zk::DecodeUsers(set.data(), set.size(), tft, back));
    }
    EXPECT_EQ(zk::PrivilegeToken(0, true), 0);
    EXPECT_EQ(zk::PrivilegeToken(3, true), 14);
    EXPECT_EQ(zk::PrivilegeToken(2, false), 7);
}

}  // namespace

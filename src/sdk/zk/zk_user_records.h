#pragma once
// The ZK user records (72-byte TFT, 28-byte LCD), the real-time event
// payloads and the enrollment request, as docs/zk-protocol.md fixes them.
// Pure functions on byte buffers, like zk_protocol.h.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_protocol.h"

namespace varnel::zk {

namespace cmd {
constexpr uint16_t kUserWrq = 8;
constexpr uint16_t kUserTempRrq = 9;
constexpr uint16_t kDeleteUser = 18;
constexpr uint16_t kStartVerify = 60;
constexpr uint16_t kStartEnroll = 61;
constexpr uint16_t kCancelCapture = 62;
constexpr uint16_t kRegEvent = 500;
constexpr uint16_t kRefreshData = 1013;
}  // namespace cmd

// Event codes: the session field of a CMD_REG_EVENT packet from the terminal.
namespace ev {
constexpr uint16_t kAttLog = 1;
constexpr uint16_t kFinger = 2;
constexpr uint16_t kEnrollUser = 4;
constexpr uint16_t kEnrollFinger = 8;
constexpr uint16_t kCard = 64;  // not in the public table: ours (docs/zk-protocol.md)
constexpr uint16_t kVerify = 128;
constexpr uint16_t kFingerScore = 256;
}  // namespace ev

constexpr size_t kTftUserSize = 72;
constexpr size_t kLcdUserSize = 28;
// Longest texts each form keeps (a NUL ends each field).
constexpr size_t kTftEnrollmentMax = 23;
constexpr size_t kTftNameMax = 23;
constexpr size_t kTftPasswordMax = 8;
constexpr size_t kLcdNameMax = 8;
constexpr size_t kLcdPasswordMax = 5;
// Highest enrollment number an LCD terminal keeps in its 32-bit field that
// the number form of the operations can carry.
constexpr int64_t kLcdEnrollmentMax = 2147483647;

struct UserRecord {
    uint16_t serial = 0;       // the terminal's internal number of the user
    std::string enrollment;    // text (TFT) or the decimal of the number (LCD)
    std::string name;
    std::string password;
    int32_t privilege = 0;     // 0 user, 1 enroller, 2 administrator, 3 manager (super administrator)
    bool enabled = true;
    uint32_t card = 0;
};

// The privilege token of both forms: level bits 1-3, bit 0 set = disabled.
uint8_t PrivilegeToken(int32_t privilege, bool enabled);
void ReadPrivilegeToken(uint8_t token, int32_t& privilege, bool& enabled);

// Decodes a user data set (u32 size, then entries); false on a malformed set.
// The entry form (72-byte TFT or 28-byte LCD) comes from the set's size and
// the user count the terminal reports (`count`, 0 when unknown); the platform
// name (`tftByName`) only decides where those leave it open. `tftOut`, when
// given, receives the form used.
bool DecodeUsers(const uint8_t* data, size_t size, bool tftByName, std::vector<UserRecord>& out,
                 uint32_t count = 0, bool* tftOut = nullptr);
// One entry for CMD_USER_WRQ; false when a value does not fit the form.
bool EncodeUser(const UserRecord& user, bool tft, std::vector<uint8_t>& out);

// The 26-byte CMD_STARTENROLL data.
bool EncodeStartEnroll(const std::string& enrollment, int32_t finger, int32_t flag, std::vector<uint8_t>& out);

// Decodes one event packet into `out`; nullopt for events the program does
// not handle (a pressed finger, keys, alarms) or a malformed payload.
// `serialToEnrollment` turns a verify event's user serial number into the
// user's enrollment number; `enrolling`/`enrollingFinger` name the finger
// a failed enrollment result (which carries no user) belongs to.
std::optional<ZkEvent> DecodeEvent(uint16_t code, const uint8_t* data, size_t size,
                                   const std::vector<UserRecord>& knownUsers, const std::string& enrolling,
                                   int32_t enrollingFinger);

// Digits only, within 32 bits unsigned; for cards.
bool ParseCard(const std::string& text, uint32_t& card);

}  // namespace varnel::zk

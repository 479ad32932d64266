// The user operations of the ZK client: reading the user list, writing and
// deleting one user (docs/zk-protocol.md, users).
#include <algorithm>

#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_client_extra.h"
#include "sdk/zk/zk_user_records.h"

namespace varnel::zk {

namespace {

// The function byte the public description sends with the user data set.
constexpr uint8_t kUserSetFunction = 5;

}  // namespace

// Reads the list into `users`; 0 or an error code. Wrapped in
// disable/enable as the public description does it. The entry form comes
// from the set's size and the user count (`tft`: by the platform name on
// entry, the form used on return).
static int32_t ReadUsers(ZkClient& c, bool& tft, std::vector<UserRecord>& users) {
    uint16_t code = 0;
    if (int32_t rc = c.Exchange(cmd::kDisableDevice, {}, code)) return rc;
    const ZkCounts counts = c.ReadCounts();
    std::vector<uint8_t> set;
    int32_t rc = c.IsConnected()
                     ? c.ReadDataSet(cmd::kUserTempRrq, kUserSetFunction, set, ZkClient::UserSetLimit(counts))
                     : err::kNotConnected;
    if (c.IsConnected()) {
        uint16_t ignored = 0;
        c.Exchange(cmd::kEnableDevice, {}, ignored);
    }
    if (rc) return rc;
    if (!DecodeUsers(set.data(), set.size(), tft, users, counts.users, &tft)) return err::kBadData;
    return 0;
}

bool ZkClient::zkReadAllUsers(int32_t) {
    Extra& x = *extra_;
    x.users.clear();
    x.nextUser = 0;
    x.lastCard = 0;
    bool tft = false;
    if (!AskKind(tft)) return false;
    std::vector<UserRecord> users;
    if (int32_t rc = ReadUsers(*this, tft, users)) return SetError(rc);
    x.names = ReadNameEncoding();
    if (users.empty()) {
        SetOk();
        return false;
    }
    x.users = std::move(users);
    return SetOk();
}

bool ZkClient::zkNextUserText(int32_t, std::string& enrollment, std::string& name, std::string& password,
                              int32_t& privilege, bool& enabled) {
    Extra& x = *extra_;
    if (x.nextUser >= x.users.size()) return false;
    const UserRecord& u = x.users[x.nextUser++];
    enrollment = u.enrollment;
    name = DecodeName(u.name, x.names);
    password = u.password;
    privilege = u.privilege;
    enabled = u.enabled;
    x.lastCard = u.card;
    return true;
}

bool ZkClient::zkNextUser(int32_t machine, int32_t& enrollment, std::string& name, std::string& password,
                          int32_t& privilege, bool& enabled) {
    std::string text;
    if (!zkNextUserText(machine, text, name, password, privilege, enabled)) return false;
    int32_t n = 0;
    enrollment = ParseInt32(text, n) ? n : -1;
    return true;
}

int64_t ZkClient::zkUserCardNumber(int32_t) { return extra_->lastCard; }

bool ZkClient::zkSetCardForNextUser(const std::string& card) {
    uint32_t v = 0;
    if (!card.empty() && !ParseCard(card, v)) return SetError(err::kInvalidArgument);
    extra_->cardForNext = v;
    return SetOk();
}

bool ZkClient::zkSetUserInfoText(int32_t, const std::string& enrollment, const std::string& name,
                                 const std::string& password, int32_t privilege, bool enabled) {
    Extra& x = *extra_;
    // The card set for this write is used once.
    const std::optional<uint32_t> card = x.cardForNext;
    x.cardForNext.reset();
    bool tft = false;
    if (!AskKind(tft)) return false;
    // The name as the terminal stores it ([Config] NameEncoding); a letter
    // the code page lacks, or a control character, is refused unsent.
    const auto stored = EncodeName(name, ReadNameEncoding());
    bool control = false;
    for (unsigned char c : name) control = control || c < 0x20 || c == 0x7F;
    if (!stored || control) return SetError(err::kInvalidArgument);
    UserRecord u;
    u.enrollment = enrollment;
    u.name = *stored;
    u.password = password;
    u.privilege = privilege;
    u.enabled = enabled;
    u.card = card.value_or(0);
    // A value neither form can hold is refused before any traffic; the form
    // itself is known once the list is read.
    std::vector<uint8_t> probe;
    if (!EncodeUser(u, true, probe) && !EncodeUser(u, false, probe)) return SetError(err::kInvalidArgument);

    // The terminal knows its users by serial number: an existing user keeps
    // his, a new one takes the next free number.
    std::vector<UserRecord> users;
    if (int32_t rc = ReadUsers(*this, tft, users)) return SetError(rc);
    uint16_t highest = 0;
    for (const auto& existing : users) {
        highest = std::max(highest, existing.serial);
        if (existing.enrollment != enrollment) continue;
        u.serial = existing.serial;
        if (!card) u.card = existing.card;
    }
    if (u.serial == 0) {
        if (highest == 0xFFFF) return SetError(err::kTooLarge);
        u.serial = static_cast<uint16_t>(highest + 1);
    }
    std::vector<uint8_t> entry;
    if (!EncodeUser(u, tft, entry)) return SetError(err::kInvalidArgument);

    uint16_t code = 0;
    if (int32_t rc = Exchange(cmd::kDisableDevice, {}, code)) return SetError(rc);
    int32_t rc = Exchange(cmd::kUserWrq, entry, code);
    if (rc == 0) rc = ErrorForReply(code);
    if (rc == 0) {
        uint16_t refreshed = 0;
        rc = Exchange(cmd::kRefreshData, {}, refreshed);
    }
    if (IsConnected()) {
        uint16_t ignored = 0;
        Exchange(cmd::kEnableDevice, {}, ignored);
    }
    if (rc) return SetError(rc);
    return SetOk();
}

bool ZkClient::zkSetUserInfo(int32_t machine, int32_t enrollment, const std::string& name,
                             const std::string& password, int32_t privilege, bool enabled) {
    if (enrollment <= 0) {
        extra_->cardForNext.reset();
        return SetError(err::kInvalidArgument);
    }
    return zkSetUserInfoText(machine, std::to_string(enrollment), name, password, privilege, enabled);
}

bool ZkClient::zkDeleteUserText(int32_t, const std::string& enrollment, int32_t) {
    bool tft = false;
    if (!AskKind(tft)) return false;
    if (enrollment.empty()) return SetError(err::kInvalidArgument);
    std::vector<UserRecord> users;
    if (int32_t rc = ReadUsers(*this, tft, users)) return SetError(rc);
    const auto it = std::find_if(users.begin(), users.end(),
                                 [&](const UserRecord& u) { return u.enrollment == enrollment; });
    // No such user on the terminal: nothing deleted, which the caller hears.
    if (it == users.end()) return SetError(err::kRefused);
    std::vector<uint8_t> data(2);
    PutU16(data.data(), it->serial);
    uint16_t code = 0;
    int32_t rc = Exchange(cmd::kDeleteUser, data, code);
    if (rc == 0) rc = ErrorForReply(code);
    if (rc == 0) {
        uint16_t refreshed = 0;
        rc = Exchange(cmd::kRefreshData, {}, refreshed);
    }
    if (rc) return SetError(rc);
    return SetOk();
}

bool ZkClient::zkDeleteUser(int32_t machine, int32_t enrollment, int32_t, int32_t backup) {
    if (enrollment <= 0) return SetError(err::kInvalidArgument);
    return zkDeleteUserText(machine, std::to_string(enrollment), backup);
}

}  // namespace varnel::zk

// The fingerprint template operations of the ZK client: the algorithm
// version, the bulk read of users and templates, one user's templates, the
// template upload and the deletion of one finger (docs/zk-protocol.md §15).
// Templates are biometric data: nothing here logs or prints them.
#include <algorithm>

#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_templates.h"
#include "sdk/zk/zk_user_records.h"

namespace varnel::zk {

namespace {

// The function byte the public description sends with the user data set.
constexpr uint8_t kUserSetFunction = 5;
// One template answer is never larger than this.
constexpr uint32_t kOneTemplateLimit = kMaxTemplateSize + 64;

int32_t ReplyError(uint16_t code) { return code == ack::kOk ? 0 : ErrorForReply(code); }

}  // namespace

bool ZkClient::zkGetFingerVersion(std::string& version) { return ReadOption("~ZKFPVersion", version); }

bool ZkClient::ReadUsersAndTemplates(std::vector<UserRecord>& users, std::vector<TemplateRecord>& templates) {
    users.clear();
    templates.clear();
    bool tft = false;
    if (!AskKind(tft)) return false;
    uint16_t code = 0;
    if (int32_t rc = Exchange(cmd::kDisableDevice, {}, code)) return SetError(rc);
    std::vector<uint8_t> set;
    int32_t rc = ReadDataSet(cmd::kUserTempRrq, kUserSetFunction, set);
    if (rc == 0 && !DecodeUsers(set.data(), set.size(), tft, users)) rc = err::kBadData;
    if (rc == 0) rc = ReadDataSet(cmd::kDbRrq, kFingerTemplateTable, set);
    if (rc == 0 && !DecodeTemplates(set.data(), set.size(), templates)) rc = err::kBadData;
    // The set's buffer goes before the next one is read: memory holds the
    // decoded templates once, not twice.
    set.clear();
    set.shrink_to_fit();
    if (IsConnected()) {
        uint16_t ignored = 0;
        Exchange(cmd::kEnableDevice, {}, ignored);
    }
    if (rc) {
        users.clear();
        templates.clear();
        return SetError(rc);
    }
    return SetOk();
}

bool ZkClient::ReadUserTemplates(const std::string& enrollment, std::vector<TemplateRecord>& out) {
    out.clear();
    bool tft = false;
    if (!AskKind(tft)) return false;
    std::vector<uint8_t> set;
    if (int32_t rc = ReadDataSet(cmd::kUserTempRrq, kUserSetFunction, set)) return SetError(rc);
    std::vector<UserRecord> users;
    if (!DecodeUsers(set.data(), set.size(), tft, users)) return SetError(err::kBadData);
    const auto it = std::find_if(users.begin(), users.end(), [&](const UserRecord& u) { return u.enrollment == enrollment; });
    if (it == users.end()) return SetError(err::kRefused);
    for (uint8_t finger = 0; finger <= 9; ++finger) {
        std::vector<uint8_t> ask(3);
        PutU16(ask.data(), it->serial);
        ask[2] = finger;
        uint16_t code = 0;
        std::vector<uint8_t> bytes;
        if (int32_t rc = ExchangeForBuffer(cmd::kUserTempRrq, ask, kOneTemplateLimit, code, bytes)) return SetError(rc);
        // No template for this finger: the terminal says so with an error.
        if (code != ack::kOk || bytes.empty()) continue;
        if (bytes.size() > kMaxTemplateSize) return SetError(err::kBadData);
        TemplateRecord t;
        t.serial = it->serial;
        t.finger = finger;
        t.data = std::move(bytes);
        out.push_back(std::move(t));
    }
    return SetOk();
}

bool ZkClient::WriteUserRecord(const UserRecord& user) {
    bool tft = false;
    if (!AskKind(tft)) return false;
    std::vector<uint8_t> entry;
    if (user.serial == 0 || !EncodeUser(user, tft, entry)) return SetError(err::kInvalidArgument);
    uint16_t code = 0;
    if (int32_t rc = Exchange(cmd::kUserWrq, entry, code)) return SetError(rc);
    if (int32_t rc = ReplyError(code)) return SetError(rc);
    return SetOk();
}

bool ZkClient::WriteTemplate(const TemplateRecord& t) {
    if (t.serial == 0 || t.finger > 9 || t.data.empty() || t.data.size() > kMaxTemplateSize)
        return SetError(err::kInvalidArgument);
    // The upload: the size, the bytes, the terminal's checksum of what it
    // holds, then the write into the user's finger, then the buffer freed.
    std::vector<uint8_t> size(4);
    PutU32(size.data(), static_cast<uint32_t>(t.data.size()));
    uint16_t code = 0;
    std::vector<uint8_t> reply;
    int32_t rc = Exchange(cmd::kPrepareData, size, code);
    if (rc == 0) rc = ReplyError(code);
    if (rc == 0) rc = Exchange(cmd::kData, t.data, code);
    if (rc == 0) rc = ReplyError(code);
    if (rc == 0) rc = Exchange(cmd::kChecksumBuffer, {}, code, &reply);
    if (rc == 0) rc = ReplyError(code);
    // A buffer that arrived other than it was sent is never stored.
    if (rc == 0 && (reply.size() < 4 || GetU32(reply.data()) != BufferChecksum(t.data.data(), t.data.size())))
        rc = err::kBadData;
    if (rc == 0) rc = Exchange(cmd::kTmpWrite, EncodeTemplateWrite(t.serial, t.finger, t.flag, t.data.size()), code);
    if (rc == 0) rc = ReplyError(code);
    if (IsConnected()) {
        uint16_t ignored = 0;
        Exchange(cmd::kFreeData, {}, ignored);
    }
    if (rc) return SetError(rc);
    return SetOk();
}

bool ZkClient::DeleteFinger(const std::string& enrollment, int32_t finger) {
    if (finger < 0 || finger > 9) return SetError(err::kInvalidArgument);
    bool tft = false;
    if (!AskKind(tft)) return false;
    std::vector<uint8_t> set;
    if (int32_t rc = ReadDataSet(cmd::kUserTempRrq, kUserSetFunction, set)) return SetError(rc);
    std::vector<UserRecord> users;
    if (!DecodeUsers(set.data(), set.size(), tft, users)) return SetError(err::kBadData);
    const auto it = std::find_if(users.begin(), users.end(), [&](const UserRecord& u) { return u.enrollment == enrollment; });
    if (it == users.end()) return SetError(err::kRefused);
    std::vector<uint8_t> data(3);
    PutU16(data.data(), it->serial);
    data[2] = static_cast<uint8_t>(finger);
    uint16_t code = 0;
    int32_t rc = Exchange(cmd::kDeleteUserTemp, data, code);
    if (rc == 0) rc = ReplyError(code);
    if (rc) return SetError(rc);
    return RefreshData();
}

bool ZkClient::RefreshData() {
    uint16_t code = 0;
    if (int32_t rc = Exchange(cmd::kRefreshData, {}, code)) return SetError(rc);
    if (int32_t rc = ReplyError(code)) return SetError(rc);
    return SetOk();
}

}  // namespace varnel::zk

// Real-time events and fingerprint enrollment of the ZK client
// (docs/zk-protocol.md, real-time events).
#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_client_extra.h"
#include "sdk/zk/zk_user_records.h"

namespace varnel::zk {

void ZkClient::SetEventHandler(std::function<void(const ZkEvent&)> handler) {
    extra_->handler = std::move(handler);
}

void ZkClient::OnEventPacket(const Packet& p) {
    Extra& x = *extra_;
    // Decode before answering: the packet's bytes live in the transport's
    // buffer, which the answer does not touch but the next read does.
    auto event = DecodeEvent(p.session, p.data, p.size, x.known, x.enrolling, x.enrollingFinger);
    SendEventAck(p);
    if (event && x.handler) x.handler(*event);
}

bool ZkClient::zkRegisterEvents(int32_t, int32_t mask) {
    std::vector<uint8_t> data(4);
    PutU32(data.data(), static_cast<uint32_t>(mask));
    uint16_t code = 0;
    if (int32_t rc = Exchange(cmd::kRegEvent, data, code)) return SetError(rc);
    if (int32_t rc = ErrorForReply(code)) return SetError(rc);
    // Verify events name users by the terminal's serial numbers; keep the
    // list that turns them into enrollment numbers. Without it the events
    // still come, showing serial numbers.
    bool tft = false;
    if (AskKind(tft)) {
        std::vector<uint8_t> set;
        std::vector<UserRecord> users;
        const ZkCounts counts = ReadCounts();
        if (IsConnected() && ReadDataSet(cmd::kUserTempRrq, 5, set, UserSetLimit(counts)) == 0 &&
            DecodeUsers(set.data(), set.size(), tft, users, counts.users))
            extra_->known = std::move(users);
    }
    if (!IsConnected()) return SetError(err::kNotConnected);
    return SetOk();
}

bool ZkClient::zkWaitEvents(int32_t ms) {
    if (int32_t rc = WaitForPackets(ms)) return SetError(rc);
    return true;
}

bool ZkClient::zkStartEnrollText(const std::string& enrollment, int32_t finger, int32_t flag) {
    std::vector<uint8_t> data;
    if (!EncodeStartEnroll(enrollment, finger, flag, data)) return SetError(err::kInvalidArgument);
    extra_->enrolling = enrollment;
    extra_->enrollingFinger = finger;
    uint16_t code = 0;
    // Normal identification off, the enrollment, then the terminal asks for
    // the finger (public description, "Enroll User").
    if (int32_t rc = Exchange(cmd::kCancelCapture, {}, code)) return SetError(rc);
    if (int32_t rc = Exchange(cmd::kStartEnroll, data, code)) return SetError(rc);
    if (int32_t rc = ErrorForReply(code)) return SetError(rc);
    if (int32_t rc = Exchange(cmd::kStartVerify, {}, code)) return SetError(rc);
    if (int32_t rc = ErrorForReply(code)) return SetError(rc);
    return SetOk();
}

}  // namespace varnel::zk

#include "sdk/zk/zk_protocol.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace varnel::zk {

namespace {
constexpr uint8_t kMagic[4] = {0x50, 0x50, 0x82, 0x7d};
}

uint16_t Checksum(const uint8_t* packet, size_t size) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < size; i += 2) {
        if (i != 2) sum += GetU16(packet + i);
        // Fold as we go so the sum never overflows, whatever the size.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    if (i < size) sum += packet[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

void BuildPacket(std::vector<uint8_t>& out, bool framed, uint16_t command, uint16_t session,
                 uint16_t reply, const uint8_t* data, size_t size) {
    const size_t start = out.size();
    const size_t packetSize = kHeaderSize + size;
    out.resize(start + (framed ? kFramePrefixSize : 0) + packetSize);
    uint8_t* p = out.data() + start;
    if (framed) {
        std::memcpy(p, kMagic, 4);
        PutU32(p + 4, static_cast<uint32_t>(packetSize));
        p += kFramePrefixSize;
    }
    PutU16(p, command);
    PutU16(p + 2, 0);
    PutU16(p + 4, session);
    PutU16(p + 6, reply);
    if (size) std::memcpy(p + kHeaderSize, data, size);
    PutU16(p + 2, Checksum(p, packetSize));
}

int32_t ParsePacket(const uint8_t* bytes, size_t size, Packet& out) {
    if (size < kHeaderSize) return err::kBadFrame;
    out.command = GetU16(bytes);
    out.checksum = GetU16(bytes + 2);
    out.session = GetU16(bytes + 4);
    out.reply = GetU16(bytes + 6);
    out.data = bytes + kHeaderSize;
    out.size = size - kHeaderSize;
    return Checksum(bytes, size) == out.checksum ? 0 : err::kBadFrame;
}

bool HasFrameMagic(const uint8_t* prefix) { return std::memcmp(prefix, kMagic, 4) == 0; }

void MakeCommKey(uint32_t key, uint16_t session, uint8_t ticks, uint8_t out[4]) {
    // The key's 32 bits in reverse order, plus the session id.
    uint32_t reversed = 0;
    for (int bit = 0; bit < 32; ++bit) reversed = (reversed << 1) | ((key >> bit) & 1u);
    const uint32_t k = reversed + session;
    // Its bytes (little-endian) masked with "ZKSO", the two 16-bit halves
    // swapped, then masked with the tick value, which replaces byte 2.
    const uint8_t masked[4] = {static_cast<uint8_t>((k & 0xFF) ^ 'Z'), static_cast<uint8_t>(((k >> 8) & 0xFF) ^ 'K'),
                               static_cast<uint8_t>(((k >> 16) & 0xFF) ^ 'S'),
                               static_cast<uint8_t>(((k >> 24) & 0xFF) ^ 'O')};
    out[0] = static_cast<uint8_t>(masked[2] ^ ticks);
    out[1] = static_cast<uint8_t>(masked[3] ^ ticks);
    out[2] = ticks;
    out[3] = static_cast<uint8_t>(masked[1] ^ ticks);
}

int32_t ParseFramePrefix(const uint8_t* prefix, uint32_t& packetSize) {
    if (std::memcmp(prefix, kMagic, 4) != 0) return err::kBadFrame;
    packetSize = GetU32(prefix + 4);
    if (packetSize < kHeaderSize || packetSize > kMaxPacketSize) return err::kBadFrame;
    return 0;
}

uint32_t EncodeTime(int year, int month, int day, int hour, int minute, int second) {
    const uint32_t days = ((static_cast<uint32_t>(year - 2000) * 12 + static_cast<uint32_t>(month - 1)) * 31 +
                           static_cast<uint32_t>(day - 1));
    return ((days * 24 + static_cast<uint32_t>(hour)) * 60 + static_cast<uint32_t>(minute)) * 60 +
           static_cast<uint32_t>(second);
}

void DecodeTime(uint32_t t, int& year, int& month, int& day, int& hour, int& minute, int& second) {
    second = static_cast<int>(t % 60);
    t /= 60;
    minute = static_cast<int>(t % 60);
    t /= 60;
    hour = static_cast<int>(t % 24);
    t /= 24;
    day = static_cast<int>(t % 31) + 1;
    t /= 31;
    month = static_cast<int>(t % 12) + 1;
    t /= 12;
    year = static_cast<int>(t) + 2000;
}

bool ParseInt32(const std::string& text, int32_t& value) {
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= text.size() || text.size() - i > 10) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

void DecodeRecord(RecordLayout layout, const uint8_t* rec, PunchRecord& out) {
    if (layout == RecordLayout::kTft40) {
        size_t n = 0;
        while (n < 24 && rec[2 + n] != 0) ++n;
        std::memcpy(out.text, rec + 2, n);
        out.text[n] = '\0';
        int32_t v = 0;
        out.number = ParseInt32(std::string(out.text, n), v) ? v : -1;
        out.verify = rec[26];
        out.time = GetU32(rec + 27);
        out.state = rec[31];
        out.workCode = GetU32(rec + 32);
        out.reserved = 0;
    } else {
        const uint32_t number = GetU32(rec);
        out.number = static_cast<int32_t>(number);
        // Decimal of the unsigned value: the terminal stores it unsigned.
        char digits[11];
        size_t n = 0;
        uint32_t v = number;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        for (size_t i = 0; i < n; ++i) out.text[i] = digits[n - 1 - i];
        out.text[n] = '\0';
        out.time = GetU32(rec + 4);
        out.verify = rec[8];
        out.state = rec[9];
        out.reserved = GetU16(rec + 10);
        out.workCode = GetU32(rec + 12);
    }
}

int32_t CheckLogBuffer(const uint8_t* buffer, size_t size, RecordLayout layout, size_t& count) {
    count = 0;
    if (size == 0) return 0;
    if (size < 4) return err::kBadData;
    const uint32_t recordsSize = GetU32(buffer);
    if (recordsSize != size - 4) return err::kBadData;
    if (recordsSize % RecordSize(layout) != 0) return err::kBadData;
    count = recordsSize / RecordSize(layout);
    return 0;
}

size_t ChooseEntrySize(size_t bytes, uint32_t count, size_t small, size_t large, bool largeByName) {
    if (count > 0) {
        if (bytes == static_cast<size_t>(count) * large) return large;
        if (bytes == static_cast<size_t>(count) * small) return small;
    }
    const bool smallFits = bytes % small == 0;
    const bool largeFits = bytes % large == 0;
    if (smallFits && largeFits) return largeByName ? large : small;
    if (largeFits) return large;
    if (smallFits) return small;
    return 0;
}

uint32_t DataSetLimit(uint32_t count, uint32_t capacity, uint32_t hardMax, size_t entrySize) {
    uint64_t entries = std::max(count, capacity);
    if (entries == 0 || entries > hardMax) entries = hardMax;
    const uint64_t bytes = 4 + entries * entrySize;
    return bytes > kMaxLogBuffer ? kMaxLogBuffer : static_cast<uint32_t>(bytes);
}

int32_t ErrorForReply(uint16_t code) {
    switch (code) {
        case ack::kOk:
            return 0;
        case ack::kUnknown:
            return err::kUnsupported;
        case ack::kUnauth:
            return err::kUnauthorized;
        default:
            return err::kRefused;
    }
}

int32_t ParseBulkAnnouncement(const Packet& reply, uint32_t limit, BulkAnnouncement& out) {
    out = {};
    if (reply.command == cmd::kData) {
        if (reply.size > limit) return err::kTooLarge;
        out.inlineData = true;
        out.total = static_cast<uint32_t>(reply.size);
        out.data = reply.data;
        return 0;
    }
    if (reply.command != ack::kOk) return ErrorForReply(reply.command);
    if (reply.size < 5) return err::kBadData;
    out.total = GetU32(reply.data + 1);
    if (out.total > limit) return err::kTooLarge;
    return 0;
}

void ChunkAssembler::Start(uint8_t* dest, uint32_t expected, uint16_t replyNo) {
    dest_ = dest;
    replyNo_ = replyNo;
    expected_ = expected;
    got_ = 0;
    prepared_ = false;
    keepsReply_ = true;
    preparedReply_ = 0;
    error_ = 0;
}

bool ChunkAssembler::Accepts(const Packet& p) const {
    if (p.command == cmd::kPrepareData) return !prepared_;
    if (p.command == cmd::kData) return prepared_ && (!keepsReply_ || p.reply == replyNo_);
    if (p.reply == replyNo_) return true;
    return prepared_ && !keepsReply_ && p.command == ack::kOk && got_ == expected_ && p.reply == preparedReply_;
}

ChunkAssembler::Step ChunkAssembler::Fail(int32_t code) {
    error_ = code;
    return Step::kFailed;
}

ChunkAssembler::Step ChunkAssembler::Feed(const Packet& p) {
    if (error_) return Step::kFailed;
    switch (p.command) {
        case cmd::kPrepareData:
            if (prepared_ || p.size < 4 || GetU32(p.data) != expected_) return Fail(err::kBadData);
            prepared_ = true;
            preparedReply_ = p.reply;
            keepsReply_ = p.reply == replyNo_;
            return Step::kMore;
        case cmd::kData:
            if (!prepared_ || p.size > expected_ - got_) return Fail(err::kBadData);
            if (p.size) std::memcpy(dest_ + got_, p.data, p.size);
            got_ += static_cast<uint32_t>(p.size);
            return Step::kMore;
        case ack::kOk:
            if (!prepared_ || got_ != expected_) return Fail(err::kBadData);
            return Step::kDone;
        default:
            return Fail(ErrorForReply(p.command) ? ErrorForReply(p.command) : err::kBadData);
    }
}

bool ParseOptionReply(const Packet& reply, const std::string& name, std::string& value) {
    if (reply.command != ack::kOk) return false;
    const char* text = reinterpret_cast<const char*>(reply.data);
    size_t n = 0;
    while (n < reply.size && text[n] != '\0') ++n;
    if (n < name.size() + 1 || std::memcmp(text, name.data(), name.size()) != 0 || text[name.size()] != '=')
        return false;
    const size_t start = name.size() + 1;
    value.assign(text + start, std::min<size_t>(n - start, 255));
    return true;
}

}  // namespace varnel::zk

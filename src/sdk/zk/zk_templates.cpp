#include "sdk/zk/zk_templates.h"

namespace varnel::zk {

bool DecodeTemplates(const uint8_t* data, size_t size, std::vector<TemplateRecord>& out) {
    out.clear();
    if (size == 0) return true;
    if (size < 4) return false;
    const uint32_t total = GetU32(data);
    if (total != size - 4) return false;
    const uint8_t* p = data + 4;
    const uint8_t* end = p + total;
    while (p < end) {
        if (static_cast<size_t>(end - p) < kTemplateEntryHead) return false;
        const size_t entry = GetU16(p);
        if (entry <= kTemplateEntryHead || entry > static_cast<size_t>(end - p)) return false;
        if (entry - kTemplateEntryHead > kMaxTemplateSize || p[4] > 9) return false;
        TemplateRecord t;
        t.serial = GetU16(p + 2);
        t.finger = p[4];
        t.flag = p[5];
        t.data.assign(p + kTemplateEntryHead, p + entry);
        out.push_back(std::move(t));
        p += entry;
    }
    return true;
}

std::vector<uint8_t> EncodeTemplateWrite(uint16_t serial, uint8_t finger, uint8_t flag, size_t size) {
    std::vector<uint8_t> d(6, 0);
    PutU16(d.data(), serial);
    d[2] = finger;
    d[3] = flag;
    PutU16(d.data() + 4, static_cast<uint16_t>(size));
    return d;
}

uint32_t BufferChecksum(const uint8_t* data, size_t size) {
    int32_t h = 0;
    for (size_t i = 0; i < size; ++i) {
        h = static_cast<int32_t>((static_cast<uint32_t>(h) << 4) + data[i]);
        const int32_t top = static_cast<int32_t>(static_cast<uint32_t>(h) & 0xF0000000u);
        if (top != 0) h ^= (top >> 24) ^ top;
    }
    return static_cast<uint32_t>(h) % 0xFEFFFFu;
}

}  // namespace varnel::zk

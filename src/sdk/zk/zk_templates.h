#pragma once
// Fingerprint templates on ZK terminals, as docs/zk-protocol.md §15 fixes
// them: the bulk template set, the one-template request, the template write
// and the buffer checksum. Pure functions on byte buffers, like
// zk_protocol.h; the operations are in zk_template_ops.cpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/zk/zk_protocol.h"

namespace varnel::zk {

namespace cmd {
constexpr uint16_t kDbRrq = 7;             // the bulk read of a table, named inside CMD_DATA_WRRQ
constexpr uint16_t kDeleteUserTemp = 19;   // u16 serial, u8 finger
constexpr uint16_t kTmpWrite = 87;         // the uploaded buffer becomes a template
constexpr uint16_t kChecksumBuffer = 119;  // checksum of the uploaded buffer
}  // namespace cmd

// The table named with CMD_DB_RRQ for the templates.
constexpr uint8_t kFingerTemplateTable = 2;
// Longest template a terminal keeps (ZKFinger 10 templates run to about
// 1.6 KB); a bigger entry is a malformed set.
constexpr size_t kMaxTemplateSize = 4096;
// Bytes before the template in a bulk entry: u16 size, u16 serial, u8 finger, u8 flag.
constexpr size_t kTemplateEntryHead = 6;

// Finger flag: 1 valid, 3 duress (0 invalid).
constexpr uint8_t kFingerValid = 1;
constexpr uint8_t kFingerDuress = 3;

struct TemplateRecord {
    uint16_t serial = 0;  // the terminal's number of the user
    uint8_t finger = 0;   // 0-9
    uint8_t flag = kFingerValid;
    std::vector<uint8_t> data;
};

// Decodes the bulk template set (u32 size of the entries, then entries of
// u16 entry size = template + 6, u16 serial, u8 finger, u8 flag, template);
// false on a malformed set (sizes that do not add up, a finger above 9, a
// template above kMaxTemplateSize).
bool DecodeTemplates(const uint8_t* data, size_t size, std::vector<TemplateRecord>& out);

// The CMD_TMP_WRITE data: u16 serial, u8 finger, u8 flag, u16 template size.
std::vector<uint8_t> EncodeTemplateWrite(uint16_t serial, uint8_t finger, uint8_t flag, size_t size);

// The checksum a terminal answers CMD_CHECKSUM_BUFFER with, over the
// uploaded bytes: each byte shifted into a 32-bit value four bits at a time,
// the top nibble folded back (arithmetic shift, as the public description's
// listing does it), the result taken modulo 0xFEFFFF.
uint32_t BufferChecksum(const uint8_t* data, size_t size);

}  // namespace varnel::zk

// The template records of the ZK protocol: the bulk set decoder with the
// malformed sets it must refuse, the template-write request, the upload
// checksum, and the base64 the database keeps templates in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "people/template_store.h"
#include "sdk/zk/zk_templates.h"

using namespace varnel;
using namespace varnel::zk;

namespace {

// One bulk entry: u16 size (template + 6), u16 serial, u8 finger, u8 flag, bytes.
void AddEntry(std::vector<uint8_t>& set, uint16_t serial, uint8_t finger, uint8_t flag, const std::vector<uint8_t>& t) {
    const size_t at = set.size();
    set.resize(at + 6);
    PutU16(set.data() + at, static_cast<uint16_t>(t.size() + 6));
    PutU16(set.data() + at + 2, serial);
    set[at + 4] = finger;
    set[at + 5] = flag;
    set.insert(set.end(), t.begin(), t.end());
}

std::vector<uint8_t> WithSize(const std::vector<uint8_t>& entries) {
    std::vector<uint8_t> set(4 + entries.size());
    PutU32(set.data(), static_cast<uint32_t>(entries.size()));
    std::copy(entries.begin(), entries.end(), set.begin() + 4);
    return set;
}

}  // namespace

TEST(ZkTemplates, DecodesEveryEntryOfTheBulkSet) {
    std::vector<uint8_t> entries;
    const std::vector<uint8_t> a(1600, 0xA5), b = {1, 2, 3};
    AddEntry(entries, 7, 0, kFingerValid, a);
    AddEntry(entries, 7, 6, kFingerDuress, b);
    AddEntry(entries, 300, 9, kFingerValid, b);
    const auto set = WithSize(entries);
    std::vector<TemplateRecord> out;
    ASSERT_TRUE(DecodeTemplates(set.data(), set.size(), out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].serial, 7);
    EXPECT_EQ(out[0].finger, 0);
    EXPECT_EQ(out[0].data, a);
    EXPECT_EQ(out[1].finger, 6);
    EXPECT_EQ(out[1].flag, kFingerDuress);
    EXPECT_EQ(out[1].data, b);
    EXPECT_EQ(out[2].serial, 300);
    EXPECT_EQ(out[2].finger, 9);

    // An empty answer and a zero-size set are a terminal without templates.
    EXPECT_TRUE(DecodeTemplates(nullptr, 0, out));
    EXPECT_TRUE(out.empty());
    const auto none = WithSize({});
    EXPECT_TRUE(DecodeTemplates(none.data(), none.size(), out));
    EXPECT_TRUE(out.empty());
}

TEST(ZkTemplates, RefusesMalformedSets) {
    std::vector<uint8_t> good;
    AddEntry(good, 1, 0, 1, {9, 9, 9, 9});
    struct Case {
        const char* what;
        std::vector<uint8_t> set;
    };
    std::vector<Case> cases;
    {
        auto s = WithSize(good);
        s.pop_back();  // total says one byte more than came
        cases.push_back({"short of its size word", s});
    }
    {
        auto e = good;
        PutU16(e.data(), 60);  // the entry claims more than the set holds
        cases.push_back({"entry beyond the set", WithSize(e)});
    }
    {
        auto e = good;
        PutU16(e.data(), 6);  // an entry without template bytes
        cases.push_back({"empty template", WithSize(e)});
    }
    {
        auto e = good;
        e[4] = 10;
        cases.push_back({"finger 10", WithSize(e)});
    }
    {
        auto e = good;
        e.push_back(1);  // a trailing piece shorter than an entry head
        cases.push_back({"trailing bytes", WithSize(e)});
    }
    {
        std::vector<uint8_t> e;
        AddEntry(e, 1, 0, 1, std::vector<uint8_t>(kMaxTemplateSize + 1, 1));
        cases.push_back({"template above the limit", WithSize(e)});
    }
    cases.push_back({"three bytes", {1, 0, 0}});
    for (const auto& c : cases) {
        std::vector<TemplateRecord> out;
        EXPECT_FALSE(DecodeTemplates(c.set.data(), c.set.size(), out)) << c.what;
    }
}

TEST(ZkTemplates, TemplateWriteRequestAndUploadChecksum) {
    const auto w = EncodeTemplateWrite(0x0102, 6, kFingerDuress, 1590);
    EXPECT_EQ(w, (std::vector<uint8_t>{0x02, 0x01, 6, 3, 0x36, 0x06}));

    // Values of the public description's listing, worked through by hand
    // for the short ones (bytes 1, 2: 0x10 + 2) and with its 32-bit signed
    // arithmetic for the rest.
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t sum;
    };
    std::vector<uint8_t> ramp(256);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
    const std::string text = "ZKFinger template bytes 0123456789";
    const Case cases[] = {
        {{}, 0},
        {{1, 2}, 18},
        {std::vector<uint8_t>(8, 0xFF), 4335},
        {ramp, 12577739},
        {std::vector<uint8_t>(text.begin(), text.end()), 5904290},
    };
    for (const auto& c : cases) EXPECT_EQ(BufferChecksum(c.bytes.data(), c.bytes.size()), c.sum) << c.bytes.size();
}

TEST(TemplateStore, Base64RoundTripsAndRefusesWhatIsNotBase64) {
    for (size_t n = 0; n < 8; ++n) {
        std::vector<uint8_t> b;
        for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(0xF0 + i * 7));
        std::vector<uint8_t> back;
        ASSERT_TRUE(FromBase64(ToBase64(b), back)) << n;
        EXPECT_EQ(back, b);
    }
    EXPECT_EQ(ToBase64({'M', 'a', 'n'}), "TWFu");
    EXPECT_EQ(ToBase64({'M', 'a'}), "TWE=");
    EXPECT_EQ(ToBase64({'M'}), "TQ==");
    std::vector<uint8_t> out;
    for (const char* bad : {"TWF", "TW=u", "T!Fu", "TQ==TWFu", "===="}) EXPECT_FALSE(FromBase64(bad, out)) << bad;
}

// Employee names in the two encodings a terminal may be set to: the bytes
// each letter takes, the way back, and the names refused before anything is
// sent, each refusal naming the limit in letters.
#include <gtest/gtest.h>

#include "sdk/zk/zk_name_encoding.h"

namespace varnel::zk {
namespace {

std::string Repeat(const std::string& letter, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += letter;
    return s;
}

TEST(NameEncoding, Windows1255TakesOneByteAHebrewLetterAndComesBackWhole) {
    struct Case {
        std::string utf8;
        std::string bytes;
    };
    const Case cases[] = {
        {"דוד", "\xE3\xE5\xE3"},
        {"אבגת", "\xE0\xE1\xE2\xFA"},
        {"Dana כהן 7", "Dana \xEB\xE4\xEF 7"},
        {"₪€", "\xA4\x80"},
        {"שָׁ", "\xF9\xC8\xD1"},  // shin, qamats, shin dot
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        const auto bytes = EncodeName(c.utf8, NameEncoding::kWindows1255);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, c.bytes);
        EXPECT_EQ(DecodeName(c.bytes, NameEncoding::kWindows1255), c.utf8);
        // UTF-8 goes as it is.
        EXPECT_EQ(EncodeName(c.utf8, NameEncoding::kUtf8), c.utf8);
    }
    // Letters the code page lacks, and texts that are no UTF-8.
    EXPECT_FALSE(EncodeName("Ωmega", NameEncoding::kWindows1255));
    EXPECT_FALSE(EncodeName("محمد", NameEncoding::kWindows1255));
    EXPECT_FALSE(EncodeName("\xE3\xE5", NameEncoding::kUtf8));
    // Bytes with no letter show as U+FFFD, never as broken UTF-8.
    EXPECT_EQ(DecodeName("a\xFF", NameEncoding::kWindows1255), "a\xEF\xBF\xBD");
    EXPECT_EQ(DecodeName("a\xE3", NameEncoding::kUtf8), "a\xEF\xBF\xBD");
}

TEST(NameEncoding, NamesAtAndPastTheirLimitsInBothEncodingsAndKinds) {
    struct Case {
        std::string name;
        NameEncoding encoding;
        bool tft;
        const char* refusal;  // part of the refusal; nullptr: accepted
    };
    const auto u = NameEncoding::kUtf8;
    const auto w = NameEncoding::kWindows1255;
    const Case cases[] = {
        {Repeat("ש", 11), u, true, nullptr},
        {Repeat("ש", 12), u, true, "עד 11 אותיות בעברית (או 23 אותיות לועזיות)"},
        {Repeat("n", 23), u, true, nullptr},
        {Repeat("n", 24), u, true, "עד 11 אותיות בעברית"},
        {Repeat("ש", 23), w, true, nullptr},
        {Repeat("ש", 24), w, true, "השעון שומר עד 23 אותיות"},
        {Repeat("ש", 4), u, false, nullptr},
        {Repeat("ש", 5), u, false, "עד 4 אותיות בעברית (או 8 אותיות לועזיות)"},
        {Repeat("ש", 8), w, false, nullptr},
        {Repeat("ש", 9), w, false, "השעון שומר עד 8 אותיות"},
        {"Dana\tB", u, true, "תווי בקרה"},
        {"Dana\x7f", w, true, "תווי בקרה"},
        {"Ωmega", w, true, "windows-1255"},
        {"\xE3\xE5", u, true, "אינו טקסט תקין"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = NameRefusal(c.name, c.encoding, c.tft);
        if (!c.refusal) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        }
    }
    EXPECT_EQ(NameLetterLimit(u, true), 11u);
    EXPECT_EQ(NameLetterLimit(w, true), 23u);
    EXPECT_EQ(NameLetterLimit(u, false), 4u);
    EXPECT_EQ(NameLetterLimit(w, false), 8u);
}

}  // namespace
}  // namespace varnel::zk

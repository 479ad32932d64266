#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/usb_lines.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

struct ReadLine {
    std::string text;
    bool overlong;
};

std::vector<ReadLine> ReadAll(const std::string& bytes) {
    test::TempFolder dir;
    test::WriteFile(dir.File("f.dat"), bytes);
    LineReader r;
    EXPECT_TRUE(r.Open(dir.File("f.dat")));
    std::vector<ReadLine> out;
    std::string_view line;
    bool overlong = false;
    while (r.Next(line, overlong)) out.push_back({std::string(line), overlong});
    return out;
}

TEST(UsbLineReader, CutsAtLfAndDropsTheCrOfCrLf) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty file", "", {}},
        {"crlf", "a\r\nbb\r\n", {"a", "bb"}},
        {"lf alone", "a\nbb\n", {"a", "bb"}},
        {"mixed", "a\r\nbb\ncc\r\n", {"a", "bb", "cc"}},
        {"last line without end", "a\r\nbb", {"a", "bb"}},
        {"last line ends in a bare cr", "a\r\nbb\r", {"a", "bb"}},
        {"empty lines kept", "\r\n\na\r\n\r\n", {"", "", "a", ""}},
        {"only the cr before lf goes", "a\r\r\nb\rc\n", {"a\r", "b\rc"}},
        {"nul bytes are bytes", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
    };
    for (const auto& c : cases) {
        auto got = ReadAll(c.bytes);
        ASSERT_EQ(got.size(), c.lines.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.lines[i]) << c.name << " line " << i;
            EXPECT_FALSE(got[i].overlong) << c.name;
        }
    }
}

TEST(UsbLineReader, OverlongLineComesBackCutAndTheNextLineIsIntact) {
    // Longer than the reader's whole buffer, so the skip crosses refills.
    const std::string huge(kMaxUsbLine * 6 + 17, 'x');
    for (const std::string end : {"\r\n", "\n", ""}) {
        auto got = ReadAll("first\r\n" + huge + end + (end.empty() ? "" : "next\r\n"));
        ASSERT_EQ(got.size(), end.empty() ? 2u : 3u);
        EXPECT_EQ(got[0].text, "first");
        EXPECT_TRUE(got[1].overlong);
        EXPECT_EQ(got[1].text, huge.substr(0, kMaxUsbLine));
        if (!end.empty()) {
            EXPECT_EQ(got[2].text, "next");
            EXPECT_FALSE(got[2].overlong);
        }
    }
    // Exactly the limit is still a whole line.
    auto got = ReadAll(std::string(kMaxUsbLine, 'y') + "\r\nz\r\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].overlong);
    EXPECT_EQ(got[0].text.size(), kMaxUsbLine);
}

TEST(UsbLineReader, ManyLinesAcrossBufferRefills) {
    std::string bytes;
    for (int i = 0; i < 50000; ++i) bytes += "line " + std::to_string(i) + (i % 3 ? "\r\n" : "\n");
    auto got = ReadAll(bytes);
    ASSERT_EQ(got.size(), 50000u);
    for (int i : {0, 1, 2, 4095, 12345, 49999}) EXPECT_EQ(got[static_cast<size_t>(i)].text, "line " + std::to_string(i));
}

TEST(UsbLines, RecordLinesExcludeTerminalLinesAndStubs) {
    struct Case {
        const char* line;
        bool record;
    } cases[] = {
        {"    1\t2012-03-05 08:07:09\t1\t0\t1\t0", true},
        {"", false},
        {"x", false},
        {"xy", true},
        {"SN:1234567", false},
        {"    1\t2012-03-05 08:07:09\tSN\t0\t1\t0", false},
        {"CHECKSUM=ABCDEF", false},
        {"checksum and sn in lower case", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsUsbRecordLine(c.line), c.record) << c.line;
}

TEST(UsbLines, StampIsFiveCharactersAfterTheEmployeeFieldAndTheCentury) {
    const std::string line = "    1\t2012-03-05 08:07:09\t1\t0\t1\t0";
    EXPECT_EQ(LineStamp(line, 5), "12-03");
    EXPECT_EQ(LineStamp("123\t2012-04-05 08:07:09\t1\t0\t1\t0", 3), "12-04");
    EXPECT_EQ(LineStamp("short", 5), "");
    EXPECT_EQ(LineStamp("12345678901", 5), "901");
    EXPECT_EQ(LineStamp("abcdefgh", -3), "abcde");
    EXPECT_EQ(LineStamp("abcdefgh", -4), std::nullopt);
    EXPECT_EQ(LineStamp("abcdefgh", 32767), "");
}

TEST(UsbLines, StampsThatCannotNameABackupFile) {
    struct Case {
        std::string stamp;
        bool safe;
    } cases[] = {
        {"12-03", true},      {"", true},          {"12:03", true},        {"1.2.3", true},
        {"../..", false},     {"12/03", false},    {"12\\03", false},      {"a..b", false},
        {std::string("12\0" "03", 5), false},      {"12\t03", false},      {"12\r03", false},
        {"12\x7f" "03", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSafeStamp(c.stamp), c.safe) << c.stamp;
}

TEST(UsbLines, CutRecordFields) {
    auto r = CutUsbRecord("  123\t2012-03-05 08:07:09\t7\t1\t15\t42", 5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Terminal(), "007");
    EXPECT_EQ(r->enrollment, "123");
    EXPECT_EQ(r->state, 1);
    EXPECT_EQ(r->year, "2012");
    EXPECT_EQ(r->month, "03");
    EXPECT_EQ(r->day, "05");
    EXPECT_EQ(r->hour, "08");
    EXPECT_EQ(r->minute, "07");
    EXPECT_EQ(r->second, "09");
    EXPECT_EQ(r->workCode, "4");  // first character of the field only

    // The employee field is cut by width, not at the tab.
    r = CutUsbRecord("123456789\t2012-03-05 08:07:09\t1\t0\t1\t0", 3);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->enrollment, "123");

    // An empty work code field is passed on empty, for the formatter to judge.
    r = CutUsbRecord("    1\t2012-03-05 08:07:09\t1\t0\t1\t", 5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->workCode, "");
}

TEST(UsbLines, CutRefusesLinesWithoutRecordStructure) {
    const char* bad[] = {
        "    1 2012-03-05 08:07:09 1 0 1 0",          // no tab
        "    1\t2012-03-05 08:07:09\t1\t0\t1",        // no work code field
        "    1\t2012-03-05 08:07:09\t1\tA\t1\t0",     // state not a digit
        "    1\t2012-03-05 08:07:09\t1\t\t1\t0",      // empty state
        "    1\t2012-03-05 08:07:09\t1\t-1\t1\t0",    // sign is not a digit
    };
    for (const char* line : bad) EXPECT_FALSE(CutUsbRecord(line, 5)) << line;
    EXPECT_FALSE(CutUsbRecord("    1\t2012-03-05 08:07:09\t1\t0\t1\t0", -1));
}

}  // namespace
}  // namespace varnel

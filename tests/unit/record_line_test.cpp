#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config.h"
#include "app/errors.h"
#include "app/operator.h"
#include "people/project_list.h"
#include "records/buffered_file.h"
#include "records/record_line.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

const std::string kWrongFormat = "שם מבנה רשומה שגוי. אנא צרו קשר עם Dravona בטלפון 00-0000000";
const std::string kUndefinedBelta = "קיימים פרוייקטים בשעון שאינם מוגדרים בקובץ הפרוייקטים ";
const std::string kUndefinedDravona = " קיימים פרוייקטים בשעון שאינם מוגדרים בקובץ הפרוייקטים ";
const std::string kUndefinedRomit = "קיימים פרוייקטים בשעון שאינם מוגדרים בקובץ הפרוייקטים";

// Remembers message boxes instead of showing them.
class ScriptedOperator : public Operator {
public:
    std::vector<MessageBoxSpec> messages;
    void StatusLine(const std::string&) override {}
    void Message(const MessageBoxSpec& box) override { messages.push_back(box); }
    bool AskYesNo(const MessageBoxSpec&) override { return false; }
    std::optional<std::string> Input(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseFile(const std::string&) override { return std::nullopt; }
};

// One record with the defaults of the layout examples: terminal 001,
// enrollment 123, state 0, 5 March 2012 08:07:09, work code 0.
struct Punch {
    std::string terminal = "001";
    std::string enrollment = "123";
    int32_t state = 0;
    std::string year = "2012", month = "3", day = "5", hour = "8", minute = "7", second = "9";
    std::string workCode = "0";
};

class RecordLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetOperator(&op_);
        Cfg() = Config{};
        Projects().fill("0");
    }
    void TearDown() override {
        SetOperator(nullptr);
        Cfg() = Config{};
        Projects().fill("0");
    }

    // Formats `p` in `format` into fresh files and returns what reached the
    // records file (the secondary file's text goes to `secondaryText`).
    std::string Run(const std::string& format, const Punch& p, std::string* secondaryText = nullptr,
                    int16_t projects = 0) {
        Cfg().FileFormat = format;
        Cfg().Projects = projects;
        const std::string recordsPath = folder_.File("records-" + std::to_string(++runs_) + ".dat");
        const std::string secondaryPath = folder_.File("tanexal-" + std::to_string(runs_) + ".txt");
        {
            BufferedFile records, secondary;
            EXPECT_TRUE(records.OpenAppend(recordsPath));
            EXPECT_TRUE(secondary.OpenAppend(secondaryPath));
            RecordFiles files{&records, &secondary};
            try {
                WriteRecordLine(p.terminal, p.enrollment, p.state, p.year, p.month, p.day, p.hour, p.minute,
                                p.second, p.workCode, files);
            } catch (...) {
                // The caller's files close as the error leaves, keeping what was written.
                records.Close();
                secondary.Close();
                lastRecords_ = test::ReadFile(recordsPath);
                lastSecondary_ = test::ReadFile(secondaryPath);
                throw;
            }
        }
        lastRecords_ = test::ReadFile(recordsPath);
        lastSecondary_ = test::ReadFile(secondaryPath);
        if (secondaryText) *secondaryText = lastSecondary_;
        return lastRecords_;
    }

    ScriptedOperator op_;
    test::TempFolder folder_;
    int runs_ = 0;
    std::string lastRecords_, lastSecondary_;
};

TEST_F(RecordLineTest, LayoutExamplesByteForByte) {
    Punch base;
    Punch workCode12 = base;
    workCode12.state = 1;
    workCode12.workCode = "12";
    struct Case {
        const char* format;
        Punch punch;
        std::string expected;
    } cases[] = {
        {"SORIN", base, "010010503120807000123\r\n"},
        {"SORIN2", base, "010010503120807000123\r\n"},
        {"PELMAR", base, "050320120807090123\r\n"},
        {"KORVAN", base, "01000503120807 000000000123\r\n"},
        {"BELTA", base, "01 0123 05/03/12 08:07 IN 0 0\r\n"},
        {"BELTA", workCode12, "01 0123 05/03/12 08:07 OT 0 0\r\n01 0123 05/03/12 08:07 JS 0012\r\n"},
        {"GIVRO", base, "0001 120305 080709 0000 0000000000000123 00\r\n"},
        {"GIVRO", workCode12,
         "0001 120305 080709 0000 0000000000000123 01\r\n"
         "001 120305 080709 0000 0000000000000123 19 00000000000000000012\r\n"},
        {"NEXAL6", base, "0100001230000005-03-120010807B\r\n"},
        {"NEXAL10", base, "0110000000123005-03-120010807B\r\n"},
        {"DRAVONA", base, "001 000000123 IN 000000 05-03-12 08:07:09\r\n"},
        {"DUVEN", base, "0001 120305 0807 0000 0000123 00\r\n"},
        {"KALDOR", base, "001105031208070001230000\r\n"},
        {"ROMIT", base, "001000123050312080700000000\r\n"},
        {"FENRA", base, "0000101230000005-03-120000807B\r\n"},
        {"OLMANEW", base, "001 000123 2012/03/05 08:07 1\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.format, c.punch), c.expected) << c.format;

    std::string secondary;
    EXPECT_EQ(Run("NEXAL+ROMIT", base, &secondary), "001000123050312080700000000\r\n");
    EXPECT_EQ(secondary, "0100001230000005-03-120010807B\r\n");
    EXPECT_TRUE(op_.messages.empty());
}

TEST_F(RecordLineTest, InOutCodeOfEveryFormatAndState) {
    // Where the code sits in each line; state 7 stands for "any other".
    struct Case {
        const char* format;
        size_t offset, width;
        std::vector<std::string> codes;  // states 0, 1, 2, 3, 7
    } cases[] = {
        {"SORIN", 2, 3, {"001", "002", "001", "001", "001"}},
        {"SORIN2", 2, 3, {"001", "001", "001", "002", "001"}},
        {"PELMAR", 14, 1, {"0", "1", "0", "0", "0"}},
        {"KORVAN", 15, 2, {"00", "03", "00", "00", "00"}},
        {"BELTA", 23, 2, {"IN", "OT", "IN", "IN", "IN"}},
        {"GIVRO", 41, 2, {"00", "01", "00", "00", "00"}},
        {"NEXAL6", 23, 2, {"01", "01", "05", "05", "01"}},
        {"NEXAL6", 29, 1, {"B", "E", "I", "H", "B"}},
        {"NEXAL10", 23, 2, {"01", "01", "05", "05", "01"}},
        {"NEXAL10", 29, 1, {"B", "E", "I", "H", "B"}},
        {"DRAVONA", 14, 2, {"IN", "OT", "SO", "SI", "IN"}},
        {"DUVEN", 30, 2, {"00", "01", "00", "00", "00"}},
        {"KALDOR", 3, 1, {"1", "2", "1", "1", "1"}},
        {"ROMIT", 19, 2, {"00", "03", "00", "00", "00"}},
        {"NEXAL+ROMIT", 19, 2, {"00", "03", "00", "00", "00"}},
        {"FENRA", 29, 1, {"B", "E", "B", "B", "B"}},
        {"OLMANEW", 28, 1, {"1", "0", "1", "1", "1"}},
    };
    const int32_t states[] = {0, 1, 2, 3, 7};
    for (const auto& c : cases) {
        for (size_t i = 0; i < 5; ++i) {
            Punch p;
            p.state = states[i];
            const std::string line = Run(c.format, p);
            ASSERT_GE(line.size(), c.offset + c.width) << c.format;
            EXPECT_EQ(line.substr(c.offset, c.width), c.codes[i]) << c.format << " state " << states[i];
        }
    }
    // The second NEXAL+ROMIT line carries the NEXAL codes.
    const std::string letters = "BEIHB";
    for (size_t i = 0; i < 5; ++i) {
        Punch p;
        p.state = states[i];
        std::string secondary;
        Run("NEXAL+ROMIT", p, &secondary);
        EXPECT_EQ(secondary.substr(29, 1), letters.substr(i, 1)) << "state " << states[i];
    }
    // The GIVRO work-code line has codes of its own.
    const char* givroWorkCode[] = {"18", "19", "18", "18", "18"};
    for (size_t i = 0; i < 5; ++i) {
        Punch p;
        p.state = states[i];
        p.workCode = "5";
        const std::string out = Run("GIVRO", p);
        EXPECT_EQ(out.substr(45 + 40, 2), givroWorkCode[i]) << "state " << states[i];
    }
}

TEST_F(RecordLineTest, WidthsAreCutFromTheLeftAndPaddedWithZeros) {
    Punch p;
    p.enrollment = "1234567";
    EXPECT_EQ(Run("KORVAN", p), "01000503120807 000000234567\r\n");
    EXPECT_EQ(Run("GIVRO", p), "0001 120305 080709 0000 0000000001234567 00\r\n");
    p.enrollment = "12345678901";
    EXPECT_EQ(Run("NEXAL10", p), "0110345678901005-03-120010807B\r\n");
    EXPECT_EQ(Run("SORIN", p), "010010503120807008901\r\n");
    p.enrollment = "";
    EXPECT_EQ(Run("PELMAR", p), "050320120807090000\r\n");

    Punch wide;
    wide.terminal = "123";
    wide.year = "1999";
    wide.month = "12";
    wide.day = "31";
    wide.hour = "23";
    wide.minute = "59";
    wide.second = "58";
    wide.workCode = "1234567";
    EXPECT_EQ(Run("KALDOR", wide), "123131129923590001234567\r\n");
    EXPECT_EQ(Run("OLMANEW", wide), "123 000123 2099/12/31 23:59 1\r\n");
    EXPECT_EQ(Run("DRAVONA", wide), "123 000000123 IN 234567 31-12-99 23:59:58\r\n");
}

TEST_F(RecordLineTest, ProjectTranslation) {
    Projects()[12] = "A77";
    Projects()[0] = "PRJ0";
    Punch p;
    p.workCode = "12";
    // Translation off: the work code itself.
    EXPECT_EQ(Run("BELTA", p), "01 0123 05/03/12 08:07 IN 0 0\r\n01 0123 05/03/12 08:07 JS 0012\r\n");
    // Translation on: the project text, brought to the field's width.
    EXPECT_EQ(Run("BELTA", p, nullptr, 2), "01 0123 05/03/12 08:07 IN 0 0\r\n01 0123 05/03/12 08:07 JS 0A77\r\n");
    EXPECT_EQ(Run("GIVRO", p, nullptr, 2).substr(45), "001 120305 080709 0000 0000000000000123 18 00000000000000000A77\r\n");
    EXPECT_EQ(Run("ROMIT", p, nullptr, 2), "001000123050312080700000A77\r\n");
    EXPECT_EQ(Run("DRAVONA", p, nullptr, 2), "001 000000123 IN 000A77 05-03-12 08:07:09\r\n");
    // KALDOR carries the work code but never translates it.
    EXPECT_EQ(Run("KALDOR", p, nullptr, 2), "001105031208070001230012\r\n");
    // Work code 0: DRAVONA, ROMIT and NEXAL+ROMIT translate it; BELTA writes one line.
    p.workCode = "0";
    EXPECT_EQ(Run("DRAVONA", p, nullptr, 2), "001 000000123 IN 00PRJ0 05-03-12 08:07:09\r\n");
    std::string secondary;
    EXPECT_EQ(Run("NEXAL+ROMIT", p, &secondary, 2), "00100012305031208070000PRJ0\r\n");
    EXPECT_EQ(secondary, "0100001230000005-03-120010807B\r\n");
    EXPECT_EQ(Run("BELTA", p, nullptr, 2), "01 0123 05/03/12 08:07 IN 0 0\r\n");
    // A project text longer than the field keeps its last characters.
    Projects()[12] = "PROJECT-XYZ";
    p.workCode = "12";
    EXPECT_EQ(Run("ROMIT", p, nullptr, 2), "001000123050312080700CT-XYZ\r\n");
    EXPECT_TRUE(op_.messages.empty());
}

TEST_F(RecordLineTest, UndefinedProjectEndsTheProgramAfterItsMessage) {
    struct Case {
        const char* format;
        std::string workCode;
        std::string message;
        std::string writtenBefore;  // what the record left in the file
    } cases[] = {
        {"BELTA", "12", kUndefinedBelta + "12", "01 0123 05/03/12 08:07 IN 0 0\r\n"},
        {"GIVRO", "012", kUndefinedBelta + "012", "0001 120305 080709 0000 0000000000000123 00\r\n"},
        {"DRAVONA", "0", kUndefinedDravona + "0", ""},
        {"NEXAL+ROMIT", "7", kUndefinedDravona + "7", ""},
        {"ROMIT", "7", kUndefinedRomit, ""},
    };
    for (const auto& c : cases) {
        op_.messages.clear();
        Punch p;
        p.workCode = c.workCode;
        EXPECT_THROW(Run(c.format, p, nullptr, 2), ProgramEnd) << c.format;
        ASSERT_EQ(op_.messages.size(), 1u) << c.format;
        EXPECT_EQ(op_.messages[0].text, c.message) << c.format;
        EXPECT_EQ(op_.messages[0].title, kProgramTitle);
        EXPECT_EQ(lastRecords_, c.writtenBefore) << c.format;
        EXPECT_EQ(lastSecondary_, "") << c.format;
    }
}

TEST_F(RecordLineTest, UnknownFormatEndsTheProgramWritingNothing) {
    for (const char* format : {"sorin", "", "SORIN ", "NEXAL"}) {
        op_.messages.clear();
        EXPECT_THROW(Run(format, Punch{}), ProgramEnd) << format;
        ASSERT_EQ(op_.messages.size(), 1u);
        EXPECT_EQ(op_.messages[0].text, kWrongFormat);
        EXPECT_EQ(lastRecords_, "");
    }
    // The format is looked up again when the setting changes.
    EXPECT_EQ(Run("PELMAR", Punch{}), "050320120807090123\r\n");
}

TEST_F(RecordLineTest, UnformattableFieldsAreRefusedWritingNothing) {
    struct Case {
        const char* what;
        const char* format;
        Punch punch;
        int16_t projects;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, const char* format, int16_t projects, auto change) {
        Punch p;
        change(p);
        cases.push_back({what, format, p, projects});
    };
    add("month of three characters", "SORIN", 0, [](Punch& p) { p.month = "003"; });
    add("second of three characters", "PELMAR", 0, [](Punch& p) { p.second = "100"; });
    add("empty day", "KORVAN", 0, [](Punch& p) { p.day = ""; });
    add("hour not a number", "DUVEN", 0, [](Punch& p) { p.hour = "x"; });
    add("two-digit year", "SORIN", 0, [](Punch& p) { p.year = "12"; });
    add("short terminal number", "ROMIT", 0, [](Punch& p) { p.terminal = "1"; });
    add("work code not a number (BELTA)", "BELTA", 0, [](Punch& p) { p.workCode = "1a"; });
    add("empty work code (GIVRO)", "GIVRO", 0, [](Punch& p) { p.workCode = ""; });
    add("enrollment of 17 digits (GIVRO)", "GIVRO", 0, [](Punch& p) { p.enrollment = "12345678901234567"; });
    add("work code 1000 translated", "DRAVONA", 2, [](Punch& p) { p.workCode = "1000"; });
    add("negative work code translated", "ROMIT", 2, [](Punch& p) { p.workCode = "-1"; });
    add("work code not a number translated", "NEXAL+ROMIT", 2, [](Punch& p) { p.workCode = "abc"; });
    add("work code 1000 translated (BELTA)", "BELTA", 2, [](Punch& p) { p.workCode = "1000"; });
    Projects().fill("P");
    for (const auto& c : cases) {
        try {
            Run(c.format, c.punch, nullptr, c.projects);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ProcessingError& e) {
            EXPECT_EQ(e.code(), ProcessingError::kInvalidArgument) << c.what;
        }
        EXPECT_EQ(lastRecords_, "") << c.what;
        EXPECT_EQ(lastSecondary_, "") << c.what;
    }
    EXPECT_TRUE(op_.messages.empty());
    // Untranslated, the same codes are simply carried (or ignored).
    Punch p;
    p.workCode = "abc";
    EXPECT_EQ(Run("NEXAL+ROMIT", p), "001000123050312080700000abc\r\n");
}

TEST_F(RecordLineTest, LinesAppendInCallOrder) {
    Cfg().FileFormat = "SORIN";
    const std::string path = folder_.File("append.dat");
    test::WriteFile(path, "earlier\r\n");
    {
        BufferedFile f;
        ASSERT_TRUE(f.OpenAppend(path));
        RecordFiles files{&f, nullptr};
        WriteRecordLine("002", "7", 1, "2026", "12", "13", "0", "0", "0", "0", files);
        WriteRecordLine("002", "8", 0, "2026", "12", "13", "23", "59", "59", "0", files);
    }
    EXPECT_EQ(test::ReadFile(path), "earlier\r\n020021312260000000007\r\n020011312262359000008\r\n");
}

}  // namespace
}  // namespace varnel

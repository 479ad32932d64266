#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/activity_log.h"
#include "app/errors.h"
#include "app/operator.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

class PaneOperator : public Operator {
public:
    std::vector<std::string> lines;
    void StatusLine(const std::string& line) override { lines.push_back(line); }
    void ClearStatus() override { lines.clear(); }
    void Message(const MessageBoxSpec&) override {}
    bool AskYesNo(const MessageBoxSpec&) override { return false; }
    std::optional<std::string> Input(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseFile(const std::string&) override { return std::nullopt; }
};

class ActivityLogTest : public ::testing::Test {
protected:
    void SetUp() override { SetOperator(&pane_); }
    void TearDown() override { SetOperator(nullptr); }
    std::string Log() const { return test::ReadFile(home_.File("log.txt")); }
    PaneOperator pane_;
    test::AppHome home_;
};

// Seconds between a "dd/MM/yyyy HH:mm:ss" local stamp and now.
double AgeOf(const std::smatch& m) {
    std::tm t{};
    t.tm_mday = std::stoi(m[1]);
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_year = std::stoi(m[3]) - 1900;
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    t.tm_isdst = -1;
    return std::difftime(std::time(nullptr), std::mktime(&t));
}

TEST_F(ActivityLogTest, LogLinesAreStampedAndCompleteAfterEachMessage) {
    const std::string hebrew = "\xD7\x94\xD7\xAA\xD7\x97\xD7\x91\xD7\xA8\xD7\x95\xD7\xAA '1'";
    WriteLog("first");
    EXPECT_NE(Log().find("first\r\n"), std::string::npos) << "on disk before the next message";
    WriteLog("");
    WriteLog(hebrew);
    const std::regex line(R"((\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d): ([^\r\n]*)\r\n)");
    const std::string log = Log();
    std::vector<std::string> messages;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        const std::smatch& m = *it;
        const double age = AgeOf(m);
        EXPECT_GE(age, -2) << m[0];  // local time, not some other zone
        EXPECT_LE(age, 120) << m[0];
        messages.push_back(m[7]);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"first", "", hebrew}));
    size_t matched = 0;
    for (const auto& m : messages) matched += 21 + m.size() + 2;
    EXPECT_EQ(matched, log.size()) << "nothing but whole stamped lines:\n" << log;
    EXPECT_TRUE(pane_.lines.empty()) << "WriteLog alone does not touch the pane";
}

TEST_F(ActivityLogTest, StatusGoesToThePaneAndTheLog) {
    ShowStatus("one");
    ShowStatus("one");
    pane_.ClearStatus();
    ShowStatus("");
    ASSERT_EQ(pane_.lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(pane_.lines[0], std::regex(R"(\d\d:\d\d:\d\d: )"))) << pane_.lines[0];
    const std::string log = Log();
    EXPECT_TRUE(std::regex_match(log, std::regex(R"((\d\d/\d\d/\d{4} \d\d:\d\d:\d\d: (one)?\r\n){3})"))) << log;
    // In call order: the message part of each line after its 21-character stamp.
    ASSERT_EQ(log.size(), 3 * 21 + 3 + 3 + 3 * 2);
    EXPECT_EQ(log.substr(21, 5) + log.substr(26 + 21, 5) + log.substr(52 + 21), "one\r\none\r\n\r\n");
}

TEST_F(ActivityLogTest, UnwritableLogIsTheReportingOperationsError) {
    ::setenv("VARNEL_HOME", home_.File("no-such-folder").c_str(), 1);
    try {
        ShowStatus("lost");
        ADD_FAILURE() << "no error";
    } catch (const ProcessingError& e) {
        EXPECT_EQ(e.code(), ProcessingError::kFileError);
    }
    // The pane line came first, as the pane is updated before the log.
    ASSERT_EQ(pane_.lines.size(), 1u);
    EXPECT_NE(pane_.lines[0].find(": lost"), std::string::npos);
    EXPECT_THROW(WriteLog("lost"), ProcessingError);
}

}  // namespace
}  // namespace varnel

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// True when `s` has the shape of `pattern`, where "9" stands for any digit.
bool Shaped(std::string_view s, std::string_view pattern) {
    if (s.size() != pattern.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (pattern[i] == '9' ? (s[i] < '0' || s[i] > '9') : s[i] != pattern[i]) return false;
    }
    return true;
}

constexpr std::string_view kLogStamp = "99/99/9999 99:99:99: ";
constexpr std::string_view kPaneStamp = "99:99:99: ";

// The log's lines, each split into stamp and message; fails the test on a
// line that is not "stamp message CR LF".
std::vector<std::pair<std::string, std::string>> LogLines(const std::string& log) {
    std::vector<std::pair<std::string, std::string>> lines;
    size_t at = 0;
    while (at < log.size()) {
        const size_t end = log.find("\r\n", at);
        if (end == std::string::npos || end - at < kLogStamp.size()) {
            ADD_FAILURE() << "malformed log tail: " << log.substr(at);
            break;
        }
        const std::string stamp = log.substr(at, kLogStamp.size());
        EXPECT_TRUE(Shaped(stamp, kLogStamp)) << stamp;
        lines.emplace_back(stamp, log.substr(at + kLogStamp.size(), end - at - kLogStamp.size()));
        at = end + 2;
    }
    return lines;
}

// Seconds between a "dd/MM/yyyy HH:mm:ss" local stamp and now.
double AgeOf(const std::string& stamp) {
    std::tm t{};
    t.tm_mday = std::stoi(stamp.substr(0, 2));
    t.tm_mon = std::stoi(stamp.substr(3, 2)) - 1;
    t.tm_year = std::stoi(stamp.substr(6, 4)) - 1900;
    t.tm_hour = std::stoi(stamp.substr(11, 2));
    t.tm_min = std::stoi(stamp.substr(14, 2));
    t.tm_sec = std::stoi(stamp.substr(17, 2));
    t.tm_isdst = -1;
    return std::difftime(std::time(nullptr), std::mktime(&t));
}

TEST_F(ActivityLogTest, LogLinesAreStampedAndCompleteAfterEachMessage) {
    const std::string hebrew = "\xD7\x94\xD7\xAA\xD7\x97\xD7\x91\xD7\xA8\xD7\x95\xD7\xAA '1'";
    WriteLog("first");
    EXPECT_NE(Log().find("first\r\n"), std::string::npos) << "on disk before the next message";
    WriteLog("");
    WriteLog(hebrew);
    std::vector<std::string> messages;
    for (const auto& [stamp, message] : LogLines(Log())) {
        const double age = AgeOf(stamp);
        EXPECT_GE(age, -2) << stamp << " is local time, not some other zone";
        EXPECT_LE(age, 120) << stamp;
        messages.push_back(message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"first", "", hebrew}));
    EXPECT_TRUE(pane_.lines.empty()) << "WriteLog alone does not touch the pane";
}

TEST_F(ActivityLogTest, StatusGoesToThePaneAndTheLog) {
    ShowStatus("one");
    ShowStatus("two");
    ASSERT_EQ(pane_.lines.size(), 2u);
    EXPECT_TRUE(Shaped(pane_.lines[1], std::string(kPaneStamp) + "two")) << pane_.lines[1];
    pane_.ClearStatus();
    ShowStatus("");
    ASSERT_EQ(pane_.lines.size(), 1u);
    EXPECT_TRUE(Shaped(pane_.lines[0], kPaneStamp)) << pane_.lines[0];
    std::vector<std::string> messages;
    for (const auto& line : LogLines(Log())) messages.push_back(line.second);
    EXPECT_EQ(messages, (std::vector<std::string>{"one", "two", ""})) << "the log keeps every line, in order";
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

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/app_folder.h"
#include "app/config.h"
#include "app/errors.h"
#include "app/operator.h"
#include "jobs/startup.h"
#include "people/project_list.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

const std::string kProjectsMissing = "לא נמצא קובץ רשומות פרוייקטים Projects.ini";
const std::string kProjectsBroken = "שגיאה במבנה רשומות פרוייקטים. נא ליצור קשר עם Dravona בטלפון 00-0000000";

class ScriptedOperator : public Operator {
public:
    std::vector<std::string> messages;
    void StatusLine(const std::string&) override {}
    void Message(const MessageBoxSpec& box) override {
        EXPECT_EQ(box.title, kProgramTitle);
        messages.push_back(box.text);
    }
    bool AskYesNo(const MessageBoxSpec&) override { return false; }
    std::optional<std::string> Input(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseFile(const std::string&) override { return std::nullopt; }
};

class ProjectListTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetOperator(&op_);
        Cfg() = Config{};
        Cfg().Projects = 2;
        Projects().fill("0");
    }
    void TearDown() override {
        SetOperator(nullptr);
        Cfg() = Config{};
        Projects().fill("0");
    }
    void Write(const std::string& text) { test::WriteFile(home_.File("Projects.ini"), text); }
    int Defined() const {
        int n = 0;
        for (const auto& e : Projects()) n += e != "0";
        return n;
    }
    ScriptedOperator op_;
    test::AppHome home_;
};

TEST_F(ProjectListTest, LinesFillTheTable) {
    Write("1,First\r\n12,a,b,,c\r\n13,\r\n 14 ,blanks kept \r\n1,Second\r\n999,last\r\n0,none\r\n"
          "5,\xD7\xA4\xD7\xA8\xD7\x95\xD7\x99\xD7\xA7\xD7\x98\r\n");
    CheckForProjectsINI();
    EXPECT_EQ(Projects()[1], "Second");       // a later line wins
    EXPECT_EQ(Projects()[12], "a,b,,c");      // the text keeps its own commas
    EXPECT_EQ(Projects()[13], "");            // an empty text is stored as such
    EXPECT_EQ(Projects()[14], "blanks kept ");
    EXPECT_EQ(Projects()[999], "last");
    EXPECT_EQ(Projects()[0], "none");
    EXPECT_EQ(Projects()[5], "\xD7\xA4\xD7\xA8\xD7\x95\xD7\x99\xD7\xA7\xD7\x98");  // bytes as they stand
    EXPECT_EQ(Projects()[2], "0");
    EXPECT_EQ(Defined(), 7);
    EXPECT_TRUE(op_.messages.empty());
}

TEST_F(ProjectListTest, EndingsAndEmptyFiles) {
    struct Case {
        const char* text;
        const char* entry7;
    } cases[] = {
        {"7,x\r\n", "x"},   // a final line break adds no empty line
        {"7,x", "x"},       // nor does its absence lose the last line
        {"7,x\n", "x"},
        {"", "0"},
    };
    for (const auto& c : cases) {
        Projects()[300] = "stale";
        Write(c.text);
        CheckForProjectsINI();
        EXPECT_EQ(Projects()[7], c.entry7) << c.text;
        EXPECT_EQ(Projects()[300], "0") << "every entry starts over at 0";
    }
    EXPECT_TRUE(op_.messages.empty());
}

TEST_F(ProjectListTest, BadCodeStopsLoadingQuietly) {
    for (const char* bad : {"1000,x", "abc,x", "-1,x", "70000,x", ",x", "1 2,x"}) {
        Write(std::string("3,three\r\n4,four\r\n") + bad + "\r\n5,five\r\n");
        CheckForProjectsINI();
        EXPECT_EQ(Projects()[3], "three") << bad;
        EXPECT_EQ(Projects()[4], "four") << bad;
        EXPECT_EQ(Projects()[5], "0") << bad << ": lines after the bad one are not read";
    }
    EXPECT_TRUE(op_.messages.empty());
}

TEST_F(ProjectListTest, LineWithoutCommaEndsTheProgram) {
    for (const char* text : {"3,three\r\n\r\n4,four\r\n", "[Projects]\r\n1,a\r\n", "3,three\r\n4 four\r\n"}) {
        op_.messages.clear();
        Write(text);
        EXPECT_THROW(CheckForProjectsINI(), ProgramEnd) << text;
        EXPECT_EQ(op_.messages, std::vector<std::string>{kProjectsBroken}) << text;
    }
}

TEST_F(ProjectListTest, MissingFileEndsTheProgramOnlyWhenTranslating) {
    EXPECT_THROW(CheckForProjectsINI(), ProgramEnd);
    EXPECT_EQ(op_.messages, std::vector<std::string>{kProjectsMissing});

    op_.messages.clear();
    for (int16_t value : {0, 1, 3}) {
        Cfg().Projects = value;
        Projects()[9] = "kept";
        EXPECT_NO_THROW(CheckForProjectsINI());
        EXPECT_EQ(Projects()[9], "kept") << "the table is left alone";
    }
    EXPECT_TRUE(op_.messages.empty());
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        cwd_ = buf;
        SetOperator(&op_);
        Cfg() = Config{};
    }
    void TearDown() override {
        EXPECT_EQ(::chdir(cwd_.c_str()), 0);
        SetOperator(nullptr);
        Cfg() = Config{};
        Projects().fill("0");
    }
    std::string cwd_;
    ScriptedOperator op_;
    test::AppHome home_;
};

TEST_F(StartupTest, PreparesConfigurationInTheApplicationFolder) {
    RunStartupSteps();
    EXPECT_EQ(ConfigPath(), home_.File("config.ini"));
    EXPECT_TRUE(test::FileExists(home_.File("config.ini")));
    EXPECT_EQ(Cfg().FileFormat, "SORIN");
    EXPECT_EQ(Cfg().FileName, home_.File("Records.dat"));
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf) + "/", home_.Path());
    EXPECT_TRUE(op_.messages.empty());
}

TEST_F(StartupTest, FileNameWithAPathStandsAsWritten) {
    for (const char* name : {"C:\\payroll\\j.dat", "/var/payroll/j.dat", "sub/j.dat"}) {
        test::WriteFile(home_.File("config.ini"), std::string("[Config]\r\nFileName=") + name + "\r\n");
        RunStartupSteps();
        EXPECT_EQ(Cfg().FileName, name);
    }
}

TEST_F(StartupTest, ProjectListIsLoadedWhenTranslationIsOn) {
    test::WriteFile(home_.File("config.ini"), "[Config]\r\nProjects=2\r\n");
    test::WriteFile(home_.File("Projects.ini"), "12,A77\r\n");
    RunStartupSteps();
    EXPECT_EQ(Projects()[12], "A77");

    std::remove(home_.File("Projects.ini").c_str());
    EXPECT_THROW(RunStartupSteps(), ProgramEnd);
    EXPECT_EQ(op_.messages, std::vector<std::string>{kProjectsMissing});
}

}  // namespace
}  // namespace varnel

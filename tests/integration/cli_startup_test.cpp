#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config.h"
#include "support/run_cli.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

const std::string kStartLine = "*****\xD7\x94\xD7\xA4\xD7\xA2\xD7\x9C\xD7\xAA \xD7\x94\xD7\xAA\xD7\x95\xD7\x9B\xD7\xA0\xD7\x94*****";
const std::string kProjectsMissing = "לא נמצא קובץ רשומות פרוייקטים Projects.ini";

using Outcome = test::CliResult;

// The working folder is the test's, never the home: start-up has to change to it.
Outcome RunCli(const test::TempFolder& /*scratch*/, const std::string& home, std::vector<std::string> args) {
    return test::RunVarnelCli(home, std::move(args));
}

TEST(CliStartup, FreshFolderGetsConfigAndStartLine) {
    test::TempFolder scratch, home;
    const Outcome o = RunCli(scratch, home.Path(), {});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(test::ReadFile(home.File("config.ini")), DefaultConfigText());
    const std::string log = test::ReadFile(home.File("log.txt"));
    // "dd/MM/yyyy HH:mm:ss: " then the start line, CR LF.
    ASSERT_EQ(log.size(), 21 + kStartLine.size() + 2) << log;
    EXPECT_EQ(log.substr(2, 1) + log.substr(5, 1) + log.substr(10, 1) + log.substr(13, 1) + log.substr(16, 1),
              "// ::");
    EXPECT_EQ(log.substr(19), ": " + kStartLine + "\r\n");
    EXPECT_FALSE(test::FileExists(scratch.File("config.ini")));

    // A second run leaves config.ini alone and adds one more log line.
    test::WriteFile(home.File("config.ini"), "[Config]\r\nFileFormat=BELTA\r\n");
    EXPECT_EQ(RunCli(scratch, home.Path(), {"/nodel"}).status, 0);
    EXPECT_EQ(test::ReadFile(home.File("config.ini")), "[Config]\r\nFileFormat=BELTA\r\n");
    EXPECT_EQ(test::ReadFile(home.File("log.txt")).size(), 2 * log.size());
}

TEST(CliStartup, ProgramEndingErrorExitsOneWithItsMessage) {
    test::TempFolder scratch, home;
    test::WriteFile(home.File("config.ini"), "[Config]\r\nProjects=2\r\n");
    const Outcome o = RunCli(scratch, home.Path(), {});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(kProjectsMissing), std::string::npos) << o.err;
    // Unattended, the box text is logged too; the window never showed: no start line.
    const std::string log = test::ReadFile(home.File("log.txt"));
    EXPECT_NE(log.find(kProjectsMissing), std::string::npos) << log;
    EXPECT_EQ(log.find(kStartLine), std::string::npos) << log;
}

TEST(CliStartup, HelpAndUsageErrors) {
    test::TempFolder scratch, home;
    const Outcome help = RunCli(scratch, home.Path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"/AUTO", "/USB", "/TEST", "/NODEL", "NOMSG", "VARNEL_HOME"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    const Outcome bad = RunCli(scratch, home.Path(), {"--frobnicate"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--frobnicate"), std::string::npos);
    EXPECT_FALSE(test::FileExists(home.File("config.ini"))) << "a usage error starts nothing";
}

}  // namespace
}  // namespace varnel

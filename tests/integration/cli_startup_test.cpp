#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "app/config.h"
#include "support/temp_folder.h"

extern char** environ;

namespace varnel {
namespace {

const std::string kStartLine = "*****\xD7\x94\xD7\xA4\xD7\xA2\xD7\x9C\xD7\xAA \xD7\x94\xD7\xAA\xD7\x95\xD7\x9B\xD7\xA0\xD7\x94*****";
const std::string kProjectsMissing = "לא נמצא קובץ רשומות פרוייקטים Projects.ini";

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs varnel-cli with `args` and VARNEL_HOME set to `home`, from a folder
// other than the home so the start-up has to change to it.
Outcome RunCli(const test::TempFolder& scratch, const std::string& home, std::vector<std::string> args) {
    const std::string exe = std::string(VARNEL_BIN_DIR) + "/varnel-cli";
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env = {"VARNEL_HOME=" + home};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("VARNEL_HOME=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outPath = scratch.File("stdout"), errPath = scratch.File("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Outcome o;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << exe;
        return o;
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    o.out = test::ReadFile(outPath);
    o.err = test::ReadFile(errPath);
    return o;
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

// An installed or copied varnel-cli in a folder it cannot write keeps its
// files in the user's own data folder; one in a folder it can write keeps
// them beside itself.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_cli.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// Root can write any folder: the runs then drop to the unprivileged
// "nobody", as a desktop user would be.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs `exe` with `env` as its whole environment (no VARNEL_HOME unless
// given), as nobody when this test runs as root.
Outcome RunAsUser(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& outFolder) {
    const std::string outPath = outFolder + "out", errPath = outFolder + "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDONLY);
        const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(devnull, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a, v;
        for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (auto& s : env) v.push_back(const_cast<char*>(s.c_str()));
        v.push_back(nullptr);
        ::execve(exe.c_str(), a.data(), v.data());
        ::_exit(127);
    }
    Outcome r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = test::ReadFile(outPath);
    r.err = test::ReadFile(errPath);
    return r;
}

// A folder the run's user owns (so it can be made read-only for them).
void OwnedByTheRunsUser(const std::string& path, mode_t mode) {
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNoGroup), 0) << path;
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

class UserFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The run's user must reach into the test's folder.
        ASSERT_EQ(::chmod(root_.Path().c_str(), 0755), 0);
        bin_ = root_.File("bin/");
        home_ = root_.File("home/");
        out_ = root_.File("out/");
        for (const auto& f : {bin_, home_, out_}) fs::create_directory(f);
        fs::copy_file(std::string(VARNEL_BIN_DIR) + "/varnel-cli", bin_ + "varnel-cli");
        OwnedByTheRunsUser(home_, 0755);
        OwnedByTheRunsUser(out_, 0777);
        // Anything a sanitizer build needs to say goes with the environment.
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"})
            if (const char* v = std::getenv(keep)) {
                env_.push_back(std::string(keep) + "=" + v);
            }
        env_.push_back("HOME=" + home_);
    }

    test::TempFolder root_;
    std::string bin_, home_, out_;
    std::vector<std::string> env_;
};

TEST_F(UserFolder, ProgramInAFolderItCannotWriteUsesTheUsersDataFolder) {
    OwnedByTheRunsUser(bin_, 0555);
    const Outcome r = RunAsUser(bin_ + "varnel-cli", {}, env_, out_);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string data = home_ + ".local/share/varnel/";
    for (const char* file : {"DB.sqlite", "config.ini", "log.txt"})
        EXPECT_TRUE(test::FileExists(data + file)) << file;
    // Created for this user alone, and nothing beside the program.
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::distance(fs::directory_iterator(bin_), fs::directory_iterator()), 1);

    // XDG_DATA_HOME, when set, is where the user's data goes.
    const std::string xdg = root_.File("xdg");
    fs::create_directory(xdg);
    OwnedByTheRunsUser(xdg, 0755);
    env_.push_back("XDG_DATA_HOME=" + xdg);
    const Outcome again = RunAsUser(bin_ + "varnel-cli", {}, env_, out_);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(test::FileExists(xdg + "/varnel/DB.sqlite"));
}

TEST_F(UserFolder, ProgramInAFolderItCanWriteKeepsItsFilesBesideItself) {
    OwnedByTheRunsUser(bin_, 0755);
    const Outcome r = RunAsUser(bin_ + "varnel-cli", {}, env_, out_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::FileExists(bin_ + "DB.sqlite"));
    EXPECT_TRUE(test::FileExists(bin_ + "log.txt"));
    EXPECT_FALSE(test::FileExists(home_ + ".local"));
}

TEST_F(UserFolder, VarnelHomeStillWins) {
    OwnedByTheRunsUser(bin_, 0555);
    const std::string chosen = root_.File("chosen");
    fs::create_directory(chosen);
    OwnedByTheRunsUser(chosen, 0755);
    env_.push_back("VARNEL_HOME=" + chosen);
    const Outcome r = RunAsUser(bin_ + "varnel-cli", {}, env_, out_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::FileExists(chosen + "/DB.sqlite"));
    EXPECT_FALSE(test::FileExists(home_ + ".local"));
}

TEST(UserFolderHelp, HelpTellsTheRule) {
    test::TempFolder home;
    const test::CliResult help = test::RunVarnelCli(home.Path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"$VARNEL_HOME", "/usr/bin", "$XDG_DATA_HOME/varnel", "~/.local/share/varnel"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace varnel

// What the program creates is its owner's alone: after a terminal is added, a
// download, a second download and a USB import into an empty application
// folder, every file is 0600 and every folder 0700. Files and folders
// that were there before keep the mode their owner gave them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_cli.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"

namespace varnel::test {
namespace {

using nlohmann::json;

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

json Punches(long count, long first) {
    json p = json::array();
    for (long i = 0; i < count; ++i)
        p.push_back({{"user", std::to_string(first + i)}, {"time", PunchTime(first + i * 61)}, {"state", 0}});
    return {{"kind", "TFT"}, {"punches", p}};
}

// Runs everything that writes files: a terminal added, two downloads (the
// second replaces the journal and makes a second backup), a USB import
// (its raw backups and last-record file).
void UseEverything(const std::string& home, SimFleet& sims, size_t terminal, const std::string& stick) {
    CliResult r = RunVarnelCli(home, {"terminal", "add", "--name", "T", "--number", "1", "--ip", sims.Address(terminal)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = RunVarnelCli(home, {"/AUTO"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(sims.Control(sims.Address(terminal) + " punch 77"), "ok");
    r = RunVarnelCli(home, {"/AUTO"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    WriteFile(stick, "  123\t2012-03-05 08:07:09\t1\t0\t1\t0\r\n");
    r = RunVarnelCli(home, {"/USB", stick});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

TEST(FileModes, EverythingTheProgramCreatesIsItsOwnersAlone) {
    TempFolder base, simFolder, stickFolder;
    SimFleet sims(simFolder.Path());
    const size_t t = sims.Add("zk", Punches(3, 100));
    ASSERT_TRUE(sims.Start()) << sims.error;
    const std::string& home = base.Path();
    UseEverything(home, sims, t, stickFolder.File("1_attlog.dat"));
    sims.Stop();

    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
        const std::string path = e.path().string();
        files.push_back(e.path().filename().string());
        EXPECT_EQ(ModeOf(path), e.is_directory() ? 0700u : 0600u) << path;
    }
    // What must be among them.
    for (const char* name : {"config.ini", "log.txt", "DB.sqlite", "Records.dat", "backup", "1_LastRec.dat"})
        EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
    EXPECT_GE(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.find(".txt") != std::string::npos; }), 3);
}

TEST(FileModes, FilesAndFoldersThatExistKeepTheirMode) {
    TempFolder home, simFolder, stickFolder;
    SimFleet sims(simFolder.Path());
    const size_t t = sims.Add("zk", Punches(3, 100));
    ASSERT_TRUE(sims.Start()) << sims.error;
    // The owner shares these with a payroll program on purpose.
    struct Given {
        const char* name;
        unsigned mode;
        std::string content;
    };
    const std::vector<Given> given = {
        {"config.ini", 0644, "[Config]\r\nFileFormat=KALDOR\r\nFileName=Records.dat\r\n"},
        {"Records.dat", 0640, ""},
        {"log.txt", 0664, ""},
        {"1_LastRec.dat", 0644, "  1\t2011-01-01 00:00:00\t1\t0\t1\t0\r\n"},
    };
    for (const auto& g : given) {
        WriteFile(home.File(g.name), g.content);
        ASSERT_EQ(::chmod(home.File(g.name).c_str(), g.mode), 0);
    }
    ASSERT_EQ(::mkdir(home.File("backup").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(home.File("backup").c_str(), 0755), 0);
    UseEverything(home.Path(), sims, t, stickFolder.File("1_attlog.dat"));
    sims.Stop();
    for (const auto& g : given) EXPECT_EQ(ModeOf(home.File(g.name)), g.mode) << g.name;
    EXPECT_EQ(ModeOf(home.File("backup")), 0755u);
    // What the runs made in it is still private.
    for (const auto& e : std::filesystem::directory_iterator(home.File("backup")))
        EXPECT_EQ(ModeOf(e.path().string()), 0600u) << e.path();
    EXPECT_EQ(ModeOf(home.File("DB.sqlite")), 0600u);
}

}  // namespace
}  // namespace varnel::test

// Which folder the program keeps its files in, for a build tree, a copied
// program and an installed one.
#include <gtest/gtest.h>

#include <string>

#include "app/app_folder.h"

namespace varnel {
namespace {

TEST(AppFolderRule, ChoosesByEnvironmentAndTheProgramsFolder) {
    struct Case {
        const char* what;
        AppFolderFacts facts;
        const char* folder;
    };
    const Case cases[] = {
        {"VARNEL_HOME wins over everything", {"/srv/varnel", "/usr/bin/", false, "/x", "/home/a"}, "/srv/varnel/"},
        {"VARNEL_HOME with its slash", {"/srv/varnel/", "/opt/v/", true, "", "/home/a"}, "/srv/varnel/"},
        {"build tree: its own folder", {"", "/work/build/bin/", true, "/x", "/home/a"}, "/work/build/bin/"},
        {"copied program, writable", {"", "/home/a/varnel/", true, "", "/home/a"}, "/home/a/varnel/"},
        {"read-only folder: the user's", {"", "/opt/varnel/", false, "", "/home/a"},
         "/home/a/.local/share/varnel/"},
        {"installed, user can't write", {"", "/usr/bin/", false, "", "/home/a"}, "/home/a/.local/share/varnel/"},
        {"installed, root can write", {"", "/usr/bin/", true, "", "/root"}, "/root/.local/share/varnel/"},
        {"/usr/local/bin too", {"", "/usr/local/bin/", true, "", "/root"}, "/root/.local/share/varnel/"},
        {"/bin too", {"", "/bin/", true, "", "/root"}, "/root/.local/share/varnel/"},
        {"XDG_DATA_HOME", {"", "/usr/bin/", false, "/data/a", "/home/a"}, "/data/a/varnel/"},
        {"XDG_DATA_HOME with its slash", {"", "/usr/bin/", false, "/data/a/", "/home/a"}, "/data/a/varnel/"},
        {"relative XDG_DATA_HOME is ignored", {"", "/usr/bin/", false, "data", "/home/a"},
         "/home/a/.local/share/varnel/"},
        {"home with its slash", {"", "/usr/bin/", false, "", "/home/a/"}, "/home/a/.local/share/varnel/"},
        {"no home at all", {"", "/usr/bin/", false, "", ""}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseAppFolder(c.facts), c.folder) << c.what;
}

TEST(AppFolderRule, InstalledProgramFolders) {
    for (const char* f : {"/usr/bin", "/usr/bin/", "/usr/local/bin/", "/bin/"})
        EXPECT_TRUE(IsInstalledProgramFolder(f)) << f;
    for (const char* f : {"/usr/bin/x/", "/opt/varnel/", "/home/a/bin/", "/usr/"})
        EXPECT_FALSE(IsInstalledProgramFolder(f)) << f;
}

}  // namespace
}  // namespace varnel

#include <gtest/gtest.h>

#include "app/app_folder.h"
#include "app/command_line.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

TEST(CommandLine, WordsAreFoundAsUpperCasedSubstrings) {
    struct Case {
        const char* line;
        bool autoRun, usb, test, nodel, nomsg;
    } cases[] = {
        {"/auto", true, false, false, false, false},
        {"x/AUTOy /nodel", true, false, false, true, false},
        {"/Usb c:\\attlog.dat nomsg", false, true, false, false, true},
        {"/TEST/NODEL", false, false, true, true, false},
        {"AUTO USB", false, false, false, false, false},
        {"", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SetCommandLine(c.line);
        EXPECT_EQ(IsAuto(), c.autoRun) << c.line;
        EXPECT_EQ(IsUsb(), c.usb) << c.line;
        EXPECT_EQ(IsTest(), c.test) << c.line;
        EXPECT_EQ(IsNoDel(), c.nodel) << c.line;
        EXPECT_EQ(IsNoMsg(), c.nomsg) << c.line;
    }
    SetCommandLine("");
}

TEST(AppFolder, FollowsVarnelHomeAndEndsWithSeparator) {
    {
        test::AppHome home;
        EXPECT_EQ(AppFolder(), home.Path());
        EXPECT_EQ(PlaceInAppFolder("Records.dat"), home.Path() + "Records.dat");
        EXPECT_EQ(PlaceInAppFolder("/data/Records.dat"), "/data/Records.dat");
        EXPECT_EQ(PlaceInAppFolder("c:\\x\\Records.dat"), "c:\\x\\Records.dat");
        ::setenv("VARNEL_HOME", "/tmp/no-slash", 1);
        EXPECT_EQ(AppFolder(), "/tmp/no-slash/");
    }
    // Without VARNEL_HOME: the test executable's own folder.
    std::string folder = AppFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(test::FileExists(folder + "varnel_unit_tests"));
}

}  // namespace
}  // namespace varnel

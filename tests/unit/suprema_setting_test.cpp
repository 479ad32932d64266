#include <gtest/gtest.h>

#include "sdk/suprema/sdk_setting.h"
#include "support/temp_folder.h"

using varnel::suprema::ConfiguredSupremaLibrary;

TEST(SupremaSettingTest, ReadsSupremaSdkFromTheConfigSection) {
    struct Case {
        const char* name;
        std::string ini;
        std::string expected;
    };
    const Case cases[] = {
        {"absent: the default config text", "[Config]\r\nSoftware=\r\nFileFormat=KORVAN\r\nFileName=Records.dat\r\n", ""},
        {"plain", "[Config]\r\nSupremaSdk=/opt/suprema/libBS_SDK.so\r\n", "/opt/suprema/libBS_SDK.so"},
        {"names in any case, blanks around", "[config]\n  supremasdk =  /a b/lib.so  \n", "/a b/lib.so"},
        {"only in another section", "[Other]\nSupremaSdk=/wrong.so\n[Config]\nFileName=a\n", ""},
        {"after another section", "[Other]\nSupremaSdk=/wrong.so\n[Config]\nSupremaSdk=/right.so\n", "/right.so"},
        {"commented out", "[Config]\n;SupremaSdk=/off.so\n", ""},
        {"a key that only starts the same", "[Config]\nSupremaSdkOld=/old.so\n", ""},
    };
    varnel::test::TempFolder dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        varnel::test::WriteFile(dir.File("config.ini"), c.ini);
        EXPECT_EQ(ConfiguredSupremaLibrary(dir.File("config.ini")), c.expected);
    }
    EXPECT_EQ(ConfiguredSupremaLibrary(dir.File("missing.ini")), "");
}

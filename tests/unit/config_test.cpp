#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/ini_file.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

class IniFileTest : public ::testing::Test {
protected:
    cInifile Open(const std::string& text) {
        test::WriteFile(path_, text);
        cInifile ini;
        ini.Path(path_);
        return ini;
    }
    std::string Get(cInifile& ini, const std::string& section, const std::string& key,
                    const std::string& def = "DEF") {
        ini.Section(section);
        ini.key(key);
        ini.Default(def);
        return ini.Value();
    }
    test::TempFolder folder_;
    std::string path_ = folder_.File("settings.ini");
};

TEST_F(IniFileTest, ReadsLikeThePrivateProfileFunctions) {
    cInifile ini = Open(
        "; leading comment\r\n"
        "[Config]\r\n"
        "Software=vnc\\winvnc.exe\r\n"
        "  FileFormat  =   SORIN  \r\n"
        ";FileName=commented.dat\r\n"
        "Empty=\r\n"
        "Equals=a=b\r\n"
        "no equals sign here\n"
        "Unix=lf ends\n"
        "[ Other ]\r\n"
        "Software=other\r\n"
        "[config]\r\n"
        "Late=second section of the same name\r\n");
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Config", "Software", "vnc\\winvnc.exe"},  // backslashes are plain
        {"CONFIG", "software", "vnc\\winvnc.exe"},  // names match in any case
        {"Config", "FileFormat", "SORIN"},          // blanks around both sides trimmed
        {"Config", "FileName", "DEF"},              // a comment is no key
        {"Config", "Empty", ""},                    // present but empty: not the default
        {"Config", "Equals", "a=b"},                // split at the first "="
        {"Config", "Unix", "lf ends"},
        {"Config", "Missing", "DEF"},
        {"other", "Software", "other"},             // section name trimmed
        {"Config", "Late", "second section of the same name"},
        {"Nowhere", "Software", "DEF"},
    };
    for (const auto& c : cases) EXPECT_EQ(Get(ini, c.section, c.key), c.expected) << c.section << "/" << c.key;

    cInifile missing;
    missing.Path(folder_.File("absent.ini"));
    EXPECT_EQ(Get(missing, "Config", "Software", "fallback"), "fallback");
}

TEST_F(IniFileTest, ValuesAreCutTo254Characters) {
    const std::string longValue(300, 'x');
    cInifile ini = Open("[Config]\r\nFileName=" + longValue + "\r\n");
    EXPECT_EQ(Get(ini, "Config", "FileName"), std::string(254, 'x'));
    EXPECT_EQ(Get(ini, "Config", "Missing", longValue), std::string(254, 'x'));
    // A cut never splits a UTF-8 character: 300 two-byte letters give 254 letters.
    std::string hebrew;
    for (int i = 0; i < 300; ++i) hebrew += "\xD7\x90";
    cInifile wide = Open("[Config]\r\nName=" + hebrew + "\r\n");
    EXPECT_EQ(Get(wide, "Config", "Name"), hebrew.substr(0, 254 * 2));
}

TEST_F(IniFileTest, WritesAndDeletesKeepTheRestOfTheFile) {
    cInifile ini = Open("; keep me\r\n[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n");
    ini.Section("a");
    ini.key("X");
    std::string v = std::string("new") + '\0' + "value";
    ini.Value(v);
    EXPECT_TRUE(ini.Success());
    EXPECT_EQ(v, "newvalue");  // the caller's text loses its NULs
    ini.key("w");
    std::string w = "added";
    ini.Value(w);
    ini.Section("C");
    std::string c = "fresh";
    ini.Value(c);
    EXPECT_EQ(test::ReadFile(path_),
              "; keep me\r\n[A]\r\nx=newvalue\r\ny=2\r\nw=added\r\n\r\n[B]\r\nz=3\r\n[C]\r\nw=fresh\r\n");

    ini.Section("A");
    ini.key("y");
    ini.DeleteKey();
    EXPECT_TRUE(ini.Success());
    ini.Section("b");
    ini.DeleteSection();
    EXPECT_TRUE(ini.Success());
    EXPECT_EQ(test::ReadFile(path_), "; keep me\r\n[A]\r\nx=newvalue\r\nw=added\r\n\r\n[C]\r\nw=fresh\r\n");

    std::vector<std::string> items;
    int32_t count = -1;
    ini.EnumerateAllSections(items, count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(items, (std::vector<std::string>{"", "A", "C"}));
    ini.Section("A");
    ini.EnumerateCurrentSection(items, count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(items, (std::vector<std::string>{"", "x", "w"}));
    EXPECT_EQ(ini.INISection(), std::string("x\0w\0", 4));

    // A line break in a value would plant keys of its own: refused.
    std::string injected = "1\r\nFileFormat=BELTA";
    ini.key("x");
    ini.Value(injected);
    EXPECT_FALSE(ini.Success());
    EXPECT_EQ(Get(ini, "A", "FileFormat"), "DEF");
}

TEST(IniFile, CLngDefault) {
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {{"42", 42}, {" -7 ", -7}, {"+5", 5}, {"", 99}, {"12abc", 99},
                 {"2147483647", 2147483647}, {"2147483648", 99}, {"+-1", 99}, {"1.5", 99}};
    for (const auto& c : cases) EXPECT_EQ(cInifile::CLngDefault(c.text, 99), c.expected) << c.text;
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        Cfg() = Config{};
        SetConfigPath(home_.File("config.ini"));
    }
    void TearDown() override { Cfg() = Config{}; }
    void Load(const std::string& text) {
        test::WriteFile(ConfigPath(), text);
        CheckForINI();
        ReadConfig();
    }
    test::AppHome home_;
};

TEST_F(ConfigTest, MissingFileIsCreatedByteForByteAndRead) {
    CheckForINI();
    const std::string expected =
        ";Dravona\r\n; TA configuration\r\n[Config]\r\n;Path to remote control software\r\n"
        "Software=vnc\\winvnc.exe\r\n"
        ";Save records file format: KORVAN(commdcm.dat),BELTA(belta.dat),SORIN(j.dat),NEXAL6,NEXAL10,PELMAR\r\n"
        "FileFormat=SORIN\r\nFileName=Records.dat\r\nUserIDLen=5\r\nDefaultProfile=1\r\n\r\n[1]\r\n\r\n;" +
        std::string(34, '-') + "\r\n";
    EXPECT_EQ(test::ReadFile(ConfigPath()), expected);
    ReadConfig();
    EXPECT_EQ(Cfg().Software, "vnc\\winvnc.exe");
    EXPECT_EQ(Cfg().FileFormat, "SORIN");
    EXPECT_EQ(Cfg().FileName, "Records.dat");
    EXPECT_EQ(Cfg().UserIDLen, 5);
    EXPECT_EQ(Cfg().Projects, 0);
    EXPECT_EQ(Cfg().CardPrefix, "");
    EXPECT_EQ(Cfg().DefaultProfile, "1");
    EXPECT_FALSE(test::FileExists(home_.File("log.txt")));  // nothing malformed, nothing logged
}

TEST_F(ConfigTest, ExistingFileIsNeverChanged) {
    const std::string text = "[Config]\nFileFormat=belta\n";
    Load(text);
    EXPECT_EQ(test::ReadFile(ConfigPath()), text);
    EXPECT_EQ(Cfg().FileFormat, "belta");  // held as written; the formatter will refuse it
}

TEST_F(ConfigTest, EmptySectionGivesTheBuiltInDefaults) {
    Load("[Config]\r\n");
    EXPECT_EQ(Cfg().FileFormat, "KORVAN");
    EXPECT_EQ(Cfg().FileName, "Records.dat");
    EXPECT_EQ(Cfg().UserIDLen, 5);
    EXPECT_EQ(Cfg().Projects, 0);
    EXPECT_EQ(Cfg().Software, "");
}

TEST_F(ConfigTest, KeysInAnyCaseAndLongValues) {
    const std::string longName = "C:\\data\\" + std::string(292, 'r');
    Load("[CONFIG]\r\nfileformat=NEXAL+ROMIT\r\nFILENAME=" + longName + "\r\nprojects = 2\r\nuseridlen=-3\r\n");
    EXPECT_EQ(Cfg().FileFormat, "NEXAL+ROMIT");
    EXPECT_EQ(Cfg().FileName, longName.substr(0, 254));
    EXPECT_EQ(Cfg().Projects, 2);
    EXPECT_EQ(Cfg().UserIDLen, -3);
}

TEST_F(ConfigTest, MalformedIntegersFallBackAndAreLogged) {
    struct Case {
        const char* value;
        bool accepted;
        int16_t projects;  // what Projects= gives
    } cases[] = {
        {"2", true, 2},       {"+2", true, 2},       {"32767", true, 32767}, {"-32768", true, -32768},
        {"", false, 0},       {"two", false, 0},     {"2x", false, 0},       {"32768", false, 0},
        {"-32769", false, 0}, {"99999999999", false, 0}, {"2.0", false, 0},
    };
    for (const auto& c : cases) {
        std::remove(home_.File("log.txt").c_str());
        Load(std::string("[Config]\r\nProjects=") + c.value + "\r\nUserIDLen=" + c.value + "\r\n");
        EXPECT_EQ(Cfg().Projects, c.projects) << c.value;
        EXPECT_EQ(Cfg().UserIDLen, c.accepted ? c.projects : 5) << c.value;
        const std::string log =
            test::FileExists(home_.File("log.txt")) ? test::ReadFile(home_.File("log.txt")) : std::string();
        if (c.accepted) {
            EXPECT_EQ(log, "") << c.value;
        } else {
            // One line per bad key, naming the key and the value.
            EXPECT_NE(log.find("Projects=" + std::string(c.value) + " "), std::string::npos) << log;
            EXPECT_NE(log.find("UserIDLen=" + std::string(c.value) + " "), std::string::npos) << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
        }
    }
}

}  // namespace
}  // namespace varnel

// varnel-cli "/USB FILE" end to end: a fresh application folder, a terminal's
// attendance file written by the test, the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_cli.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

using CliRun = test::CliResult;

CliRun Cli(const std::string& home, std::vector<std::string> args) {
    return test::RunVarnelCli(home, std::move(args));
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kPunch = "  123\t2012-03-05 08:07:09\t1\t0\t1\t0";

TEST(UsbCli, ImportsIntoAFreshFolderAndOnlyNewLinesNextTime) {
    test::TempFolder home, stick;
    const std::string file = stick.File("3_attlog.dat");
    const std::string april = "   45\t2012-04-01 07:00:00\t1\t1\t1\t0";
    test::WriteFile(file, kPunch + "\r\nSN:XYZ\r\n" + april + "\r\n");

    CliRun r = Cli(home.Path(), {"/USB", file});
    EXPECT_EQ(r.status, 0) << r.err;
    // The default configuration a fresh folder gets writes SORIN.
    EXPECT_EQ(test::ReadFile(home.File("Records.dat")), "010010503120807000123\r\n010020104120700000045\r\n");
    EXPECT_EQ(test::ReadFile(home.File("3_LastRec.dat")), april + "\r\n");
    EXPECT_EQ(test::ReadFile(home.File("backup/USB_12-03.txt")), kPunch + "\r\n");
    EXPECT_EQ(test::ReadFile(home.File("backup/USB_12-04.txt")), april + "\r\n");
    EXPECT_FALSE(test::FileExists(home.File("utemp.txt")));
    EXPECT_TRUE(Has(r.out, "הורדו 2 רשומות מהקובץ.")) << r.out;
    const std::string log = test::ReadFile(home.File("log.txt"));
    for (const std::string& line : std::vector<std::string>{"קובץ דיסק USB מועתק למחיצה זמנית", "מנסה לפתוח קובץ רשומות " + home.File("Records.dat"),
          "יצירת קובץ הצליחה " + home.File("Records.dat"), "קובץ דיסק USB הועתק בהצלחה",
          "הורדו 2 רשומות מהקובץ."})
        EXPECT_TRUE(Has(log, ": " + line + "\r\n")) << line;
    EXPECT_TRUE(r.err.empty()) << r.err;

    // The stick brought back with the same log: nothing is taken twice.
    r = Cli(home.Path(), {"/usb", file});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, "הורדו 0 רשומות מהקובץ.")) << r.out;
    EXPECT_EQ(test::ReadFile(home.File("Records.dat")).size(), 46u);
}

TEST(UsbCli, EveryRecordFormat) {
    struct Case {
        const char* format;
        const char* line;
    } cases[] = {
        {"SORIN", "010010503120807000123"},
        {"SORIN2", "010010503120807000123"},
        {"PELMAR", "050320120807090123"},
        {"KORVAN", "01000503120807 000000000123"},
        {"BELTA", "01 0123 05/03/12 08:07 IN 0 0"},
        {"GIVRO", "0001 120305 080709 0000 0000000000000123 00"},
        {"NEXAL6", "0100001230000005-03-120010807B"},
        {"NEXAL10", "0110000000123005-03-120010807B"},
        {"DRAVONA", "001 000000123 IN 000000 05-03-12 08:07:09"},
        {"DUVEN", "0001 120305 0807 0000 0000123 00"},
        {"KALDOR", "001105031208070001230000"},
        {"ROMIT", "001000123050312080700000000"},
        {"NEXAL+ROMIT", "001000123050312080700000000"},
        {"FENRA", "0000101230000005-03-120000807B"},
        {"OLMANEW", "001 000123 2012/03/05 08:07 1"},
    };
    for (const auto& c : cases) {
        test::TempFolder home, stick;
        test::WriteFile(home.File("config.ini"), std::string("[Config]\r\nFileFormat=") + c.format + "\r\n");
        test::WriteFile(stick.File("attlog.dat"), kPunch + "\r\n");
        CliRun r = Cli(home.Path(), {"/USB", stick.File("attlog.dat")});
        EXPECT_EQ(r.status, 0) << c.format << r.err;
        EXPECT_EQ(test::ReadFile(home.File("Records.dat")), std::string(c.line) + "\r\n") << c.format;
        EXPECT_EQ(test::FileExists(home.File("TANEXAL.txt")), std::string(c.format) == "NEXAL+ROMIT") << c.format;
    }
}

TEST(UsbCli, FailuresAndUsage) {
    test::TempFolder home, stick;

    // No file after /USB: a usage error that starts nothing.
    CliRun r = Cli(home.Path(), {"/USB"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "/USB")) << r.err;
    EXPECT_FALSE(test::FileExists(home.File("config.ini")));

    // A file whose path has no "attlog": nothing done, nothing said.
    test::WriteFile(stick.File("records.dat"), kPunch + "\r\n");
    r = Cli(home.Path(), {"/USB", stick.File("records.dat")});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(test::FileExists(home.File("Records.dat")));
    EXPECT_TRUE(r.out.empty()) << r.out;

    // A record that is not one: the message on stderr, no wait, exit 1.
    test::WriteFile(stick.File("attlog.dat"), "  123\t2012-03-05 08:07:09\t1\tX\t1\t0\r\n");
    r = Cli(home.Path(), {"/USB", stick.File("attlog.dat"), "NOMSG"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "שגיאת קובץ או מבנה רשומה. פעולה הופסקה. אנא צור קשר עם התמיכה.")) << r.err;
    EXPECT_FALSE(test::FileExists(home.File("X_LastRec.dat")));
    EXPECT_FALSE(test::FileExists(home.File("utemp.txt")));  // the temporary copy goes too

    // A format name the formatter does not know ends the program.
    test::WriteFile(home.File("config.ini"), "[Config]\r\nFileFormat=sorin\r\n");
    test::WriteFile(stick.File("attlog.dat"), kPunch + "\r\n");
    r = Cli(home.Path(), {"/USB", stick.File("attlog.dat")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "שם מבנה רשומה שגוי")) << r.err;
    EXPECT_FALSE(test::FileExists(home.File("X_LastRec.dat")));
    EXPECT_TRUE(test::ReadFile(home.File("Records.dat")).empty());
}

}  // namespace
}  // namespace varnel

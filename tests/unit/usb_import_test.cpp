#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/config.h"
#include "app/operator.h"
#include "ledger/punch.h"
#include "ledger/punch_ledger.h"
#include "records/punch_batch.h"
#include "records/usb_import.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

const std::string kOther = "שגיאת קובץ או מבנה רשומה. פעולה הופסקה. אנא צור קשר עם התמיכה.";
const std::string kFileErrorTitle = "שגיאת קובץ/רשומה";
const std::string kAlertTitle = "התראת רשומות";

// Answers like nobody is there, and remembers what the import said.
class RecordingOperator : public Operator {
public:
    std::vector<std::string> status;  // messages without the time prefix
    std::vector<MessageBoxSpec> boxes;
    std::optional<std::string> fileToChoose;
    std::string filterAsked;

    void StatusLine(const std::string& line) override {
        auto colon = line.find(": ");
        status.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    void Message(const MessageBoxSpec& box) override { boxes.push_back(box); }
    bool AskYesNo(const MessageBoxSpec&) override { return false; }
    std::optional<std::string> Input(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseFile(const std::string& filter) override {
        filterAsked = filter;
        return fileToChoose;
    }
};

// One line of a terminal's attendance file: employee right-aligned in 5.
std::string Att(int user, const std::string& when, int state = 0, char terminal = '1', char work = '0') {
    std::string id = std::to_string(user);
    id.insert(0, 5 - id.size(), ' ');
    return id + "\t" + when + "\t" + terminal + "\t" + std::to_string(state) + "\t1\t" + work;
}

std::string Lines(const std::vector<std::string>& lines, const char* end = "\r\n") {
    std::string s;
    for (const auto& l : lines) s += l + end;
    return s;
}

// n punches of March 2012, one a minute from 08:00 on the 5th.
std::vector<std::string> MarchPunches(int n, int firstUser = 1) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) {
        char when[32];
        std::snprintf(when, sizeof when, "2012-03-%02d %02d:%02d:09", 5 + i / 600, 8 + (i / 60) % 10, i % 60);
        v.push_back(Att(firstUser + i, when));
    }
    return v;
}

// The SORIN line of Att(user, 2012-03-05 hh:mm) from terminal 1, state 0.
std::string Sorin(int user, const std::string& ddmmyyhhmm, const char* code = "001") {
    std::string e = std::to_string(user % 10000);
    e.insert(0, 4 - e.size(), '0');
    return "01" + std::string(code) + ddmmyyhhmm + "00" + e + "\r\n";
}

std::set<std::string> FilesUnder(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(e.path(), folder).string());
    return names;
}

class UsbImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetOperator(&op);
        SetCommandLine("");
        Cfg() = Config{};
        Cfg().FileFormat = "SORIN";
        Cfg().FileName = home.File("Records.dat");
        Cfg().UserIDLen = 5;
        stick.reset(new test::TempFolder);
    }
    void TearDown() override {
        SetOperator(nullptr);
        SetCommandLine("");
        Cfg() = Config{};
    }

    // Writes the terminal's file on the "stick" and imports it.
    ImportResult Import(const std::string& name, const std::string& bytes) {
        test::WriteFile(stick->File(name), bytes);
        op.status.clear();
        op.boxes.clear();
        return UsbImport(stick->File(name));
    }
    std::string Records() const { return test::ReadFile(home.File("Records.dat")); }
    std::string Home(const std::string& name) const { return home.File(name); }

    test::AppHome home;
    std::unique_ptr<test::TempFolder> stick;
    RecordingOperator op;
};

TEST_F(UsbImportTest, FirstImportTakesEveryRecordThenOnlyWhatIsNew) {
    auto lines = MarchPunches(20);
    std::vector<std::string> first(lines.begin(), lines.begin() + 10);

    auto r = Import("7_attlog.dat", Lines(first));
    EXPECT_EQ(r.outcome, ImportOutcome::Done);
    EXPECT_EQ(r.count, 10);
    EXPECT_EQ(op.status, (std::vector<std::string>{"קובץ דיסק USB מועתק למחיצה זמנית",
                                                   "קובץ דיסק USB הועתק בהצלחה", "הורדו 10 רשומות מהקובץ."}));
    EXPECT_TRUE(op.boxes.empty());
    EXPECT_EQ(test::ReadFile(Home("7_LastRec.dat")), first.back() + "\r\n");
    EXPECT_FALSE(test::FileExists(Home("utemp.txt")));
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        char when[16];
        std::snprintf(when, sizeof when, "050312%02d%02d", 8, i);
        expected += Sorin(1 + i, when);
    }
    EXPECT_EQ(Records(), expected);
    EXPECT_EQ(test::ReadFile(Home("backup/USB_12-03.txt")), Lines(first));

    // The same file again: nothing new, the last-record file stands.
    fs::last_write_time(Home("7_LastRec.dat"), fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto stamp = fs::last_write_time(Home("7_LastRec.dat"));
    r = Import("7_attlog.dat", Lines(first));
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(op.status.back(), "הורדו 0 רשומות מהקובץ.");
    EXPECT_EQ(fs::last_write_time(Home("7_LastRec.dat")), stamp);
    EXPECT_EQ(Records(), expected);

    // Ten more at the end of the terminal's log: exactly those ten.
    r = Import("7_attlog.dat", Lines(lines));
    EXPECT_EQ(r.count, 10);
    EXPECT_EQ(test::ReadFile(Home("7_LastRec.dat")), lines.back() + "\r\n");
    EXPECT_EQ(Records().size(), 20 * expected.size() / 10);
    EXPECT_EQ(Records().substr(expected.size(), Sorin(11, "0503120810").size()), Sorin(11, "0503120810"));
    EXPECT_EQ(test::ReadFile(Home("backup/USB_12-03.txt")), Lines(lines));
}

TEST_F(UsbImportTest, LastRecordFileIsNamedByThePrefixBeforeTheFirstUnderscore) {
    struct Case {
        const char* name;
        const char* lastRec;
    } cases[] = {
        {"1234_attlog.dat", "1234_LastRec.dat"},
        {"A7_B_attlog.dat", "A7_LastRec.dat"},
        {"_attlog.dat", "X_LastRec.dat"},
        {"attlog.dat", "X_LastRec.dat"},
    };
    int first = 1;
    for (const auto& c : cases) {
        // Punches of their own: the ledger passes over ones taken before.
        auto r = Import(c.name, Lines(MarchPunches(2, first)));
        first += 2;
        EXPECT_EQ(r.count, 2) << c.name;
        EXPECT_TRUE(test::FileExists(Home(c.lastRec))) << c.name;
        fs::remove(Home(c.lastRec));
    }
    // A folder's underscore does not count: only the file's own name.
    fs::create_directory(stick->File("9_stick"));
    auto r = Import("9_stick/attlog.dat", Lines(MarchPunches(2, first)));
    EXPECT_EQ(r.count, 2);
    EXPECT_TRUE(test::FileExists(Home("X_LastRec.dat")));
    EXPECT_FALSE(test::FileExists(Home("9_LastRec.dat")));
}

TEST_F(UsbImportTest, FileWithoutAttlogInItsPathIsIgnoredSilently) {
    for (const char* name : {"records.dat", "ATTLOG.dat", "attLog.dat"}) {
        auto r = Import(name, Lines(MarchPunches(3)));
        EXPECT_EQ(r.outcome, ImportOutcome::Ignored) << name;
        EXPECT_TRUE(op.status.empty()) << name;
        EXPECT_TRUE(op.boxes.empty()) << name;
    }
    EXPECT_TRUE(FilesUnder(home.Path()).empty());

    // A chosen file under a folder called attlog does count: the test is on the path.
    fs::create_directory(stick->File("attlog"));
    EXPECT_EQ(Import("attlog/records.dat", Lines(MarchPunches(3))).count, 3);
}

TEST_F(UsbImportTest, StoredLineNoLongerInTheFileImportsTheWholeFile) {
    test::WriteFile(Home("5_LastRec.dat"), Att(99, "2011-01-01 00:00:00") + "\r\n");
    auto r = Import("5_attlog.dat", Lines(MarchPunches(4)));
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(test::ReadFile(Home("5_LastRec.dat")), MarchPunches(4).back() + "\r\n");
}

TEST_F(UsbImportTest, MonthsGoToTheirOwnBackupFiles) {
    std::vector<std::string> lines = {Att(1, "2012-03-30 08:00:00"), Att(2, "2012-03-31 17:00:00"),
                                      Att(3, "2012-04-01 08:00:00"), Att(4, "2012-04-02 08:00:00")};
    auto r = Import("attlog.dat", Lines(lines));
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(test::ReadFile(Home("backup/USB_12-03.txt")), Lines({lines[0], lines[1]}));
    EXPECT_EQ(test::ReadFile(Home("backup/USB_12-04.txt")), Lines({lines[2], lines[3]}));

    // A later import appends to the month it lands in.
    lines.push_back(Att(5, "2012-04-03 08:00:00"));
    EXPECT_EQ(Import("attlog.dat", Lines(lines)).count, 1);
    EXPECT_EQ(test::ReadFile(Home("backup/USB_12-04.txt")), Lines({lines[2], lines[3], lines[4]}));
    EXPECT_EQ(test::ReadFile(Home("backup/USB_12-03.txt")), Lines({lines[0], lines[1]}));
}

TEST_F(UsbImportTest, WiderEmployeeFieldMovesTheCutAndTheStamp) {
    Cfg().UserIDLen = 9;
    const std::string line = "   123456\t2012-03-05 08:07:09\t2\t1\t1\t0";
    EXPECT_EQ(Import("attlog.dat", Lines({line})).count, 1);
    EXPECT_EQ(Records(), "020020503120807003456\r\n");
    EXPECT_EQ(test::ReadFile(Home("backup/USB_12-03.txt")), line + "\r\n");
}

TEST_F(UsbImportTest, RecordsAlertWhenTheStoredLineIsAt5000OrLater) {
    struct Case {
        int stored;  // line number of the stored last record
        const char* commandLine;
        bool alert;
    } cases[] = {
        {4999, "/USB f", false},
        {5000, "/USB f", true},
        {5000, "/USB f nomsg", false},
        {6000, "/USB f /nOmSg", false},
        {6000, "", true},
    };
    const auto lines = MarchPunches(6001);
    for (const auto& c : cases) {
        // Each case as a first import of the lines after the stored one.
        for (const char* f : {"Punches.sqlite", "Punches.sqlite-wal", "Punches.sqlite-shm"}) fs::remove(Home(f));
        test::WriteFile(Home("X_LastRec.dat"), lines[static_cast<size_t>(c.stored - 1)] + "\r\n");
        SetCommandLine(c.commandLine);
        auto r = Import("attlog.dat", Lines(lines));
        EXPECT_EQ(r.count, 6001 - c.stored) << c.stored << " " << c.commandLine;
        if (c.alert) {
            ASSERT_EQ(op.boxes.size(), 1u) << c.stored << " " << c.commandLine;
            EXPECT_EQ(op.boxes[0].title, kAlertTitle);
            EXPECT_EQ(op.boxes[0].text, "מספר הרשומות בקובץ עולה על 5000. מומלץ לבצע מחיקת רשומות מהשעון בהקדם");
        } else {
            EXPECT_TRUE(op.boxes.empty()) << c.stored << " " << c.commandLine;
        }
    }
}

TEST_F(UsbImportTest, TerminalLinesAreNotCountedButTheLastLineIsStoredWhateverItIs) {
    std::vector<std::string> lines = {"SN:ABC1234567", Att(1, "2012-03-05 08:00:00"), "x",
                                      Att(2, "2012-03-05 09:00:00"), "CHECKSUM:0123456789"};
    auto r = Import("attlog.dat", Lines(lines));
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(test::ReadFile(Home("X_LastRec.dat")), "CHECKSUM:0123456789\r\n");
    EXPECT_EQ(Records(), Sorin(1, "0503120800") + Sorin(2, "0503120900"));
    EXPECT_EQ(test::ReadFile(Home("backup/USB_12-03.txt")), Lines({lines[1], lines[3]}));

    // Next time the checksum line is where the new lines start.
    lines.push_back(Att(3, "2012-03-05 10:00:00"));
    lines.push_back("CHECKSUM:9876543210");
    EXPECT_EQ(Import("attlog.dat", Lines(lines)).count, 1);
    EXPECT_EQ(test::ReadFile(Home("X_LastRec.dat")), "CHECKSUM:9876543210\r\n");
}

TEST_F(UsbImportTest, LineEndsDoNotMatterToTheStoredLastLine) {
    auto lines = MarchPunches(5);
    EXPECT_EQ(Import("attlog.dat", Lines(lines, "\n")).count, 5);
    EXPECT_EQ(test::ReadFile(Home("X_LastRec.dat")), lines.back() + "\r\n");
    // The same log written with CR LF: nothing new.
    EXPECT_EQ(Import("attlog.dat", Lines(lines, "\r\n")).count, 0);
    // A last line without any line end is a line too.
    lines.push_back(Att(77, "2012-03-06 08:00:00"));
    std::string bytes = Lines(lines);
    bytes.resize(bytes.size() - 2);
    EXPECT_EQ(Import("attlog.dat", bytes).count, 1);
    EXPECT_EQ(test::ReadFile(Home("X_LastRec.dat")), lines.back() + "\r\n");
}

TEST_F(UsbImportTest, TrailingEmptyLinesAreNotStoredAsTheLastRecord) {
    auto lines = MarchPunches(3);
    EXPECT_EQ(Import("attlog.dat", Lines(lines) + "\r\n\r\n").count, 3);
    EXPECT_EQ(test::ReadFile(Home("X_LastRec.dat")), lines.back() + "\r\n");
    EXPECT_EQ(Import("attlog.dat", Lines(lines) + "\r\n\r\n").count, 0);
}

TEST_F(UsbImportTest, StateThatIsNotADigitStopsTheImportAndKeepsTheLastRecord) {
    auto lines = MarchPunches(3);
    EXPECT_EQ(Import("attlog.dat", Lines(lines)).count, 3);
    const std::string before = Records();

    lines.push_back(Att(10, "2012-03-07 08:00:00"));
    std::string bad = Att(11, "2012-03-07 09:00:00");
    bad[bad.size() - 5] = 'A';  // the state field
    lines.push_back(bad);
    lines.push_back(Att(12, "2012-03-07 10:00:00"));
    auto r = Import("attlog.dat", Lines(lines));
    EXPECT_EQ(r.outcome, ImportOutcome::Failed);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].text, kOther);
    EXPECT_EQ(op.boxes[0].title, kProgramTitle);
    EXPECT_FALSE(op.boxes[0].rightToLeft);
    EXPECT_EQ(op.status.back(), kOther);
    EXPECT_EQ(op.status.size(), 3u);  // copying, copied, the failure
    // Nothing of the failed import stays (the record before the bad line
    // is taken back out), and the last-record file is as it was: the retry
    // writes every new line once.
    EXPECT_EQ(Records(), before);
    EXPECT_EQ(test::ReadFile(Home("backup/USB_12-03.txt")), Lines({lines[0], lines[1], lines[2]}));
    EXPECT_EQ(test::ReadFile(Home("X_LastRec.dat")), lines[2] + "\r\n");
    // Nor does the temporary copy.
    EXPECT_FALSE(test::FileExists(Home("utemp.txt")));
}

TEST_F(UsbImportTest, HostileStampsNeverReachTheFileSystem) {
    const std::string tail = "\t1\t0\t1\t0";
    const std::string hostile[] = {
        "    1\t20../..-05 08:00:00" + tail,   // ".." and "/"
        "    1\t20/tmp/05 08:00:00" + tail,    // a separator
        "    1\t20\\x\\y05 08:00:00" + tail,   // the other separator
        std::string("    1\t2012\0" "03-05 08:00:00", 25) + tail,
        "    1\t2012\r03-05 08:00:00" + tail,  // a control character
    };
    for (const auto& line : hostile) {
        auto before = FilesUnder(home.Path());
        auto r = Import("attlog.dat", Lines({Att(1, "2012-03-05 08:00:00"), line}));
        EXPECT_EQ(r.outcome, ImportOutcome::Failed);
        ASSERT_EQ(op.boxes.size(), 1u);
        EXPECT_EQ(op.boxes[0].text, kOther);
        EXPECT_FALSE(test::FileExists(Home("X_LastRec.dat")));
        auto after = FilesUnder(home.Path());
        for (const auto& name : after) {
            if (before.count(name)) continue;
            EXPECT_TRUE(name == "utemp.txt" || name == "backup/USB_12-03.txt" || name == "Records.dat" ||
                        name == "backup" || name == "log.txt" || name == "download.journal" ||
                        name == "download.lock" || name.rfind("Punches.sqlite", 0) == 0)
                << name;
        }
    }
}

TEST_F(UsbImportTest, FailureTableRows) {
    // BACKUP: the month the previous import ended in cannot be opened.
    auto lines = MarchPunches(2);
    test::WriteFile(Home("X_LastRec.dat"), lines[0] + "\r\n");
    fs::create_directories(Home("backup/USB_12-03.txt"));
    auto r = Import("attlog.dat", Lines(lines));
    EXPECT_EQ(r.outcome, ImportOutcome::Failed);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].text, "שגיאה בפתיחת קובץ BACKUP. אנא צור קשר עם התמיכה");
    EXPECT_EQ(op.boxes[0].title, kFileErrorTitle);
    EXPECT_TRUE(op.boxes[0].rightToLeft);
    ASSERT_GE(op.status.size(), 2u);
    EXPECT_EQ(op.status[op.status.size() - 2], "שגיאה בפתיחת קובץ BACKUP. פעולה הופסקה. אנא צור קשר עם התמיכה.");
    EXPECT_EQ(op.status.back(), "שם קובץ: " + Home("backup/USB_12-03.txt"));
    EXPECT_EQ(test::ReadFile(Home("X_LastRec.dat")), lines[0] + "\r\n");
    fs::remove_all(Home("backup"));

    // A backup file opened for a new month that cannot be: the general row.
    fs::create_directories(Home("backup/USB_12-03.txt"));
    fs::remove(Home("X_LastRec.dat"));
    r = Import("attlog.dat", Lines(lines));
    EXPECT_EQ(r.outcome, ImportOutcome::Failed);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].text, kOther);
    fs::remove_all(Home("backup"));

    // LASTREC: the last-record file cannot be read.
    fs::remove(Home("Records.dat"));
    fs::create_directory(Home("X_LastRec.dat"));
    r = Import("attlog.dat", Lines(lines));
    EXPECT_EQ(r.outcome, ImportOutcome::Failed);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].text, "שגיאה בפתיחת קובץ LASTREC. אנא צור קשר עם התמיכה");
    EXPECT_EQ(op.boxes[0].title, kProgramTitle);
    EXPECT_TRUE(op.boxes[0].rightToLeft);
    EXPECT_EQ(op.status.back(), "שגיאה בפתיחת קובץ LASTREC. פעולה הופסקה. אנא צור קשר עם התמיכה.");
    EXPECT_FALSE(test::FileExists(Home("Records.dat")));
    fs::remove(Home("X_LastRec.dat"));

    // FILENAME: the records file's folder does not exist.
    Cfg().FileName = home.File("no such folder/Records.dat");
    r = Import("attlog.dat", Lines(lines));
    EXPECT_EQ(r.outcome, ImportOutcome::Failed);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].text, "שגיאה בפתיחת קובץ FILENAME. אנא צור קשר עם התמיכה");
    EXPECT_EQ(op.boxes[0].title, kFileErrorTitle);
    EXPECT_TRUE(op.boxes[0].rightToLeft);
    EXPECT_EQ(op.status.back(), "שגיאה בפתיחת קובץ FILENAME. פעולה הופסקה. אנא צור קשר עם התמיכה.");
    EXPECT_FALSE(test::FileExists(Home("X_LastRec.dat")));
    Cfg().FileName = home.File("Records.dat");

    // A chosen file that is not there is said as such, not as a broken record.
    op.boxes.clear();
    r = UsbImport(stick->File("gone_attlog.dat"));
    EXPECT_EQ(r.outcome, ImportOutcome::Failed);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].text, "הקובץ " + stick->File("gone_attlog.dat") + " לא נמצא או שאינו קובץ");
}

TEST_F(UsbImportTest, BadFilesEndInAMessageOrACleanCount) {
    auto r = Import("attlog.dat", "");
    EXPECT_EQ(r.outcome, ImportOutcome::Done);
    EXPECT_EQ(r.count, 0);
    EXPECT_FALSE(test::FileExists(Home("X_LastRec.dat")));

    // One line of 10 MB: a line no terminal writes.
    r = Import("attlog.dat", std::string(10 << 20, '7'));
    EXPECT_EQ(r.outcome, ImportOutcome::Failed);
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes[0].text, kOther);

    // Random bytes: a message or a count, and only the import's own files.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int round = 0; round < 20; ++round) {
        std::string bytes(4096, '\0');
        for (char& c : bytes) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            // Plenty of tabs, line ends and digits among the noise.
            const char pick[] = "\t\n\r0123456789-: /.";
            c = (x & 1) ? pick[(x >> 8) % (sizeof pick - 1)] : static_cast<char>(x >> 16);
        }
        r = Import("attlog.dat", bytes);
        EXPECT_TRUE(r.outcome == ImportOutcome::Done ? op.boxes.empty() : op.boxes.size() == 1u) << round;
        for (const auto& name : FilesUnder(home.Path())) {
            const bool known = name == "utemp.txt" || name == "Records.dat" || name == "log.txt" || name == "backup" ||
                               name == "X_LastRec.dat" || name == "download.journal" || name == "download.lock" ||
                               name.rfind("Punches.sqlite", 0) == 0 ||
                               (name.rfind("backup/USB_", 0) == 0 && fs::path(name).parent_path() == "backup");
            EXPECT_TRUE(known) << name;
        }
    }
}

TEST_F(UsbImportTest, NexalRomitWritesItsSecondLineBesideTheRecordsFile) {
    Cfg().FileFormat = "NEXAL+ROMIT";
    EXPECT_EQ(Import("attlog.dat", Lines({Att(123, "2012-03-05 08:07:09")})).count, 1);
    EXPECT_EQ(Records(), "001000123050312080700000000\r\n");
    EXPECT_EQ(test::ReadFile(Home("TANEXAL.txt")), "0100001230000005-03-120010807B\r\n");
}

TEST_F(UsbImportTest, ChoosingTheFileThroughTheOperator) {
    EXPECT_EQ(UsbImport().outcome, ImportOutcome::Cancelled);
    EXPECT_EQ(op.filterAsked, kUsbFileFilter);
    test::WriteFile(stick->File("attlog.dat"), Lines(MarchPunches(2)));
    op.fileToChoose = stick->File("attlog.dat");
    EXPECT_EQ(UsbImport().count, 2);
    // Punches of its own: the ledger passes over ones the USB import took.
    test::WriteFile(stick->File("2_attlog.dat"), Lines(MarchPunches(2, 3)));
    op.fileToChoose = stick->File("2_attlog.dat");
    EXPECT_EQ(PlainImport().count, 2);
}

TEST_F(UsbImportTest, PlainImportLayouts) {
    struct Case {
        const char* format;
        std::string expected;
    } cases[] = {
        {"SORIN",
         "010010503120807000123\r\n"
         "010020503120908001234\r\n"
         "0370504121010002345\r\n"},
        {"KORVAN",
         "00000503120807 000000000123\r\n"
         "00000503120908 030000001234\r\n"
         "00000504121010 70000012345\r\n"},
        {"BELTA",
         "1 0123 05/03/12 08:07 IN 0 0\r\n"
         "1 1234 05/03/12 09:08 OT 0 0\r\n"
         "1 2345 05/04/12 10:10 7 0 0\r\n"},
        {"PELMAR", ""},
    };
    const std::string file = Lines({"123\t2012-03-05 08:07:09\t1\t0\t1\t0", "SN:55", "1234\t2012-03-05 09:08:09\t1\t1\t1\t0",
                                    "12345\t2012-04-05 10:10:10\t3\t7\t1\t0", "CHECKSUM:1"});
    for (const auto& c : cases) {
        Cfg().FileFormat = c.format;
        // Each format as a fresh office: no records file, no ledger.
        for (const char* f : {"Records.dat", "Punches.sqlite", "Punches.sqlite-wal", "Punches.sqlite-shm"})
            fs::remove(Home(f));
        fs::remove_all(Home("backup"));
        test::WriteFile(stick->File("attlog.dat"), file);
        op.status.clear();
        auto r = PlainImport(stick->File("attlog.dat"));
        EXPECT_EQ(r.outcome, ImportOutcome::Done) << c.format;
        EXPECT_EQ(r.count, 3) << c.format;
        EXPECT_EQ(Records(), c.expected) << c.format;
        EXPECT_EQ(op.status.back(), "הורדו 3 רשומות מהקובץ.") << c.format;
        EXPECT_FALSE(test::FileExists(Home("utemp.txt")));
        // The whole records file, backed up under the present minute.
        ASSERT_TRUE(fs::exists(Home("backup")));
        auto backups = FilesUnder(Home("backup"));
        ASSERT_EQ(backups.size(), 1u) << c.format;
        EXPECT_EQ(backups.begin()->size(), std::string("yymmdd-hhmm.txt").size());
        EXPECT_EQ(test::ReadFile(Home("backup/" + *backups.begin())), c.expected);
    }
}

TEST_F(UsbImportTest, PlainImportTakesTheWholeFileEveryTimeAndReportsAnUnwritableRecordsFile) {
    Cfg().FileFormat = "SORIN";
    // As before the ledger: every line of the file, every time.
    test::WriteFile(Home("config.ini"), "[Config]\r\nSkipKnownPunches=0\r\n");
    const std::string line = "123\t2012-03-05 08:07:09\t1\t0\t1\t0";
    test::WriteFile(stick->File("attlog.dat"), Lines({line}));
    EXPECT_EQ(PlainImport(stick->File("attlog.dat")).count, 1);
    EXPECT_EQ(PlainImport(stick->File("attlog.dat")).count, 1);
    EXPECT_EQ(Records(), "010010503120807000123\r\n010010503120807000123\r\n");

    // A chosen file that cannot be read gives a count of 0, not a stale copy.
    test::WriteFile(Home("utemp.txt"), Lines({line}));
    op.status.clear();
    auto r = PlainImport(stick->File("missing_attlog.dat"));
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(op.status.back(), "הורדו 0 רשומות מהקובץ.");

    // A records file that cannot be opened is reported, with no count.
    Cfg().FileName = home.File("no such folder/Records.dat");
    op.status.clear();
    r = PlainImport(stick->File("attlog.dat"));
    EXPECT_EQ(r.outcome, ImportOutcome::Failed);
    EXPECT_EQ(op.status.back(), "שגיאה בפתיחת קובץ FILENAME. פעולה הופסקה. אנא צור קשר עם התמיכה.");
    for (const auto& s : op.status) EXPECT_EQ(s.find("הורדו"), std::string::npos) << s;
    EXPECT_TRUE(op.boxes.empty());
}

// The plain import goes through the punch ledger under the same terminal
// key as the USB import of that terminal's file: whichever takes a punch
// first writes its line, the other passes over it and says so.
TEST_F(UsbImportTest, PlainImportWritesEachPunchOnceBesideTheUsbImport) {
    Cfg().FileFormat = "SORIN";
    const auto punches = MarchPunches(5);
    const std::vector<std::string> first(punches.begin(), punches.begin() + 3);
    const std::string skipped3 = "משעון 'attlog.dat' דולגו 3 רשומות שכבר נקלטו";
    auto plain = [&](const std::vector<std::string>& lines) {
        test::WriteFile(stick->File("attlog.dat"), Lines(lines));
        op.status.clear();
        return PlainImport(stick->File("attlog.dat"));
    };
    auto count = [](const std::string& text) {
        return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    };

    // The same file twice: its lines once.
    auto r = plain(first);
    EXPECT_EQ(r.count, 3);
    const std::string once = Records();
    // Its own layout: the employee field as the file has it, blanks and all.
    EXPECT_EQ(once, "01001050312080000   1\r\n01001050312080100   2\r\n01001050312080200   3\r\n");
    r = plain(first);
    EXPECT_EQ(r.outcome, ImportOutcome::Done);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(Records(), once);
    EXPECT_NE(std::find(op.status.begin(), op.status.end(), skipped3), op.status.end());
    EXPECT_EQ(op.status.back(), "הורדו 0 רשומות מהקובץ.");
    EXPECT_NE(test::ReadFile(Home("log.txt"))
                  .find("3 punch(es) of 'attlog.dat' were already in the punch ledger and were not written again"),
              std::string::npos);

    // The terminal's log grew: only the new punches, in the file's order.
    r = plain(punches);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(Records(), once + "01001050312080300   4\r\n01001050312080400   5\r\n");

    // The USB import of the same terminal's file finds every punch known.
    r = Import("1_attlog.dat", Lines(punches));
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(count(Records()), 5);
    EXPECT_NE(std::find(op.status.begin(), op.status.end(), "משעון '1_attlog.dat' דולגו 5 רשומות שכבר נקלטו"),
              op.status.end());

    // And the other way round: punches the USB import took first.
    const auto later = MarchPunches(3, 100);
    EXPECT_EQ(Import("1_attlog.dat", Lines(later)).count, 3);
    r = plain(later);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(count(Records()), 8);
    EXPECT_NE(std::find(op.status.begin(), op.status.end(), skipped3), op.status.end());

    // A punch twice in one file is one punch; a line the plain import reads
    // to its fourth field still has its identity.
    const std::string shortLine = "777\t2012-06-01 07:00:00\t1\t0";
    r = plain({shortLine, shortLine, Att(778, "2012-06-01 07:01:00"), Att(778, "2012-06-01 07:01:00")});
    EXPECT_EQ(r.count, 2);
    r = plain({shortLine});
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(count(Records()), 10);
}

// A terminal the download run has taken punches from under its serial: the
// plain import of its file finds them under that key, and records the new
// ones there, so its next download passes over them too.
TEST_F(UsbImportTest, PlainImportKnowsTheDownloadedTerminalBySerial) {
    Cfg().FileFormat = "SORIN";
    const auto lines = MarchPunches(4);
    std::vector<Punch> downloaded;
    for (int i = 0; i < 2; ++i) {
        Punch p;
        p.terminalKey = ZkTerminalKey("SER-1");
        p.enrollment = std::to_string(1 + i);
        ASSERT_TRUE(WallSeconds(2012, 3, 5, 8, i, 9, p.time));
        p.verify = 1;
        p.workCode = "0";
        p.terminal = "001";
        downloaded.push_back(p);
    }
    {
        // What the download run does with a ZK terminal of machine number 1.
        RecordsWriter writer;
        writer.Open();
        BatchOptions options;
        options.note = PunchLedger::TerminalNote{ZkTerminalKey("SER-1"), "1", "Gate"};
        EXPECT_EQ(writer.Write("Gate", downloaded, options).written, 2);
        writer.Close();
    }
    test::WriteFile(stick->File("attlog.dat"), Lines(lines));
    auto r = PlainImport(stick->File("attlog.dat"));
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(Records().size(), 4 * Sorin(1, "0503120800").size());
    EXPECT_NE(std::find(op.status.begin(), op.status.end(), "משעון 'attlog.dat' דולגו 2 רשומות שכבר נקלטו"),
              op.status.end());

    // The download of the whole log again finds all four under the serial.
    downloaded.resize(4, downloaded[0]);
    for (int i = 2; i < 4; ++i) {
        downloaded[static_cast<size_t>(i)].enrollment = std::to_string(1 + i);
        ASSERT_TRUE(WallSeconds(2012, 3, 5, 8, i, 9, downloaded[static_cast<size_t>(i)].time));
    }
    RecordsWriter writer;
    writer.Open();
    const BatchOutcome again = writer.Write("Gate", downloaded);
    writer.Close();
    EXPECT_EQ(again.written, 0);
    EXPECT_EQ(again.skipped, 4);
}

// SkipKnownPunches=0: the plain import writes the whole file every time,
// as it did before the ledger, and a USB import after it does the same.
TEST_F(UsbImportTest, PlainImportWithoutSkippingKnownPunches) {
    Cfg().FileFormat = "SORIN";
    test::WriteFile(Home("config.ini"), "[Config]\r\nSkipKnownPunches=0\r\n");
    const std::string line = Att(123, "2012-03-05 08:07:09");
    test::WriteFile(stick->File("attlog.dat"), Lines({line, line}));
    for (int run = 1; run <= 2; ++run) {
        op.status.clear();
        EXPECT_EQ(PlainImport(stick->File("attlog.dat")).count, 2);
        for (const auto& s : op.status) EXPECT_EQ(s.find("דולגו"), std::string::npos) << s;
    }
    EXPECT_EQ(Import("1_attlog.dat", Lines({line})).count, 1);
    std::string expected;
    for (int i = 0; i < 4; ++i) expected += "01001050312080700 123\r\n";
    EXPECT_EQ(Records(), expected + Sorin(123, "0503120807"));
}

TEST(UsbCommandLine, FileArgumentFollowsTheSwitch) {
    struct Case {
        std::vector<const char*> argv;
        std::optional<std::string> file;
    } cases[] = {
        {{"varnel-cli", "/USB", "/mnt/stick/attlog.dat"}, "/mnt/stick/attlog.dat"},
        {{"varnel-cli", "/usb", "NOMSG", "attlog.dat"}, "attlog.dat"},
        {{"varnel-cli", "nomsg", "/Usb", "a b_attlog.dat", "x"}, "a b_attlog.dat"},
        {{"varnel-cli", "/USB"}, std::nullopt},
        {{"varnel-cli", "/USB", "/NODEL"}, std::nullopt},
        {{"varnel-cli", "attlog.dat", "/USB"}, std::nullopt},
        {{"varnel-cli", "x/USBy", "attlog.dat"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsbFileArgument(static_cast<int>(c.argv.size()), c.argv.data()), c.file)
            << (c.argv.size() > 2 ? c.argv[2] : "");
    }
    const char* noFile[] = {"varnel-cli", "/USB"};
    EXPECT_EQ(RunUsbCommand(2, noFile), 2);
}

}  // namespace
}  // namespace varnel

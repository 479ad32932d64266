// The program's start and end: the unattended jobs with the window shown,
// and the start and closing lines of the activity log.
#include <QMessageBox>
#include <QTest>

#include "app/command_line.h"
#include "app/operator.h"
#include "frm_main.h"
#include "gui_fixture.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

using namespace varnel;
using namespace varnel::test;
using varnel::gui::FrmMain;

namespace {
const std::string kStart = "*****הפעלת התוכנה*****";
const std::string kClose = "*****התוכנה נסגרה*****";

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}
}  // namespace

TEST(Startup, AutoDownloadsEveryActiveTerminalAndEndsWithoutTheClosingLine) {
    AppHome home;
    SimFleet fleet(home.Path());
    nlohmann::json punches = nlohmann::json::array();
    for (int i = 0; i < 2; ++i)
        punches.push_back({{"user", "7" + std::to_string(i)}, {"time", PunchTime(i)}, {"state", 1}, {"verify", 1},
                           {"workcode", 0}});
    const size_t a = fleet.Add("zk", {{"kind", "LCD"}, {"punches", punches}});
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    TerminalSpec t;
    t.id = 1;
    t.name = "Alpha";
    t.ip = fleet.Address(a);
    AddTerminalRow(home.Path(), t);

    // Lower case words count; "/NODEL" keeps the punches on the terminal.
    EXPECT_EQ(RunVarnel(home.Path(), {"/auto", "/nodel"}), 0);

    const auto log = LogMessages(home.Path());
    EXPECT_EQ(Count(log, "משעון 'Alpha' הורדו 2 רשומות"), 1u);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "הורדת רשומות מהשעונים הסתיימה");
    EXPECT_EQ(Count(log, kClose), 0u);
    EXPECT_EQ(Count(log, kStart), 0u);
    const std::string records = ReadFile(home.File("Records.dat"));
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 2);
    EXPECT_EQ(fleet.State(a)["punches"].size(), 2u);
    EXPECT_TRUE(FileExists(home.File("config.ini")));
}

TEST(Startup, StartLineOnceAcrossReactivationAndClosingLineOnUnload) {
    AppHome home;
    SetCommandLine("");
    FrmMain w;
    ASSERT_EQ(w.Startup(), FrmMain::StartResult::WaitForOperator);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    EXPECT_EQ(LogMessages(home.Path()), std::vector<std::string>{kStart});

    // A modal box takes the focus and gives it back: no second start line.
    for (int i = 0; i < 2; ++i) {
        OnNextModal([](QWidget* box) { qobject_cast<QMessageBox*>(box)->accept(); });
        TheOperator().Message(MessageBoxSpec{"x"});
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }
    EXPECT_EQ(LogMessages(home.Path()), std::vector<std::string>{kStart});
    // The pane never shows either line.
    EXPECT_TRUE(PaneMessages(&w).empty());

    EXPECT_TRUE(w.close());
    EXPECT_EQ(LogMessages(home.Path()), (std::vector<std::string>{kStart, kClose}));
}

TEST(Startup, ExitItemUnloadsTheWindow) {
    AppHome home;
    SetCommandLine("");
    FrmMain w;
    ASSERT_EQ(w.Startup(), FrmMain::StartResult::WaitForOperator);
    Find<QAction>(&w, "mnuFile_Exit")->trigger();
    EXPECT_FALSE(w.isVisible());
    const auto log = LogMessages(home.Path());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), kClose);
}

TEST(Startup, UsbImportsTheChosenFileWithTheWindowShownAndEnds) {
    AppHome home;
    const std::string file = home.File("7_attlog.dat");
    WriteFile(file,
              "  123\t2012-03-05 08:07:09\t1\t0\t1\t0\r\n"
              "  124\t2012-03-05 17:01:00\t1\t1\t1\t0\r\n");
    SetCommandLine("/usb");
    FrmMain w;
    ScriptedFileChoice files({file});
    EXPECT_EQ(w.Startup(), FrmMain::StartResult::EndedAtOnce);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(files.filters, std::vector<std::string>{"DAT (*.dat)"});
    const std::string records = ReadFile(home.File("Records.dat"));
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 2);
    const auto log = LogMessages(home.Path());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "הורדו 2 רשומות מהקובץ.");
    EXPECT_EQ(Count(log, kStart) + Count(log, kClose), 0u);
    // The import's lines reached the window's pane too.
    const auto pane = PaneMessages(&w);
    EXPECT_NE(std::find(pane.begin(), pane.end(), "הורדו 2 רשומות מהקובץ."), pane.end());
}

TEST(Startup, UsbWithTheFileChoiceCancelledImportsNothingAndEnds) {
    AppHome home;
    SetCommandLine("/USB");
    FrmMain w;
    ScriptedFileChoice files({std::nullopt});
    EXPECT_EQ(w.Startup(), FrmMain::StartResult::EndedAtOnce);
    EXPECT_EQ(files.filters.size(), 1u);
    EXPECT_FALSE(FileExists(home.File("Records.dat")));
    const auto log = LogMessages(home.Path());
    EXPECT_EQ(Count(log, kStart) + Count(log, kClose), 0u);
}

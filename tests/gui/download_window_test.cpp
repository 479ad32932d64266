// Terminal operations started from the window, against varnel-sim over
// loopback: the download button and menu item, the date/time update, and
// the list's right-click menu.
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "app/command_line.h"
#include "frm_main.h"
#include "gui_fixture.h"
#include "sdk/session.h"
#include "support/sim_fleet.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"
#include "terminal_list_model.h"
#include "terminals/terminal_list.h"

using namespace varnel;
using namespace varnel::test;
using varnel::gui::FrmMain;
using nlohmann::json;

namespace {

// Builds the simulator state of a ZK terminal holding `punches` punch records for users "100",
// "101", and so on, with times from PunchTime at offsets 0, 60, 120 and so on; ZkState(3) gives
// users 100 to 102.
json ZkState(int punches) {
    json list = json::array();
    for (int i = 0; i < punches; ++i)
        list.push_back({{"user", std::to_string(100 + i)}, {"time", PunchTime(i * 60)}, {"state", 0},
                        {"verify", 1}, {"workcode", 0}});
    return {{"kind", "TFT"}, {"punches", list}};
}

// Enabled states of the controls a second operation could start from.
struct Locks {
    // Each flag is true while its control is enabled: `list` is the terminal tree view and `menus`
    // is the whole menu bar.
    bool list, selectAll, selectNone, download, clear, menus;
    // AllOff is what every sample taken during an operation must show, and AllOn is what the
    // window must show once the operation is over.
    bool AllOff() const { return !list && !selectAll && !selectNone && !download && !clear && !menus; }
    bool AllOn() const { return list && selectAll && selectNone && download && clear && menus; }
};

// Each test adds its terminals to the database under `home` first and then calls Start, which
// builds the window and requires Startup to stop and wait for the operator.
class WindowOperations : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test begins with an empty command line. The config names Records.dat, the file the
        // download test counts lines in.
        SetCommandLine("");
        // Unreachable terminals fail fast.
        WriteFile(home.File("config.ini"),
                  "[Config]\r\nFileFormat=KORVAN\r\nFileName=Records.dat\r\nZkConnectTimeoutMs=300\r\n"
                  "ZkReplyTimeoutMs=300\r\n");
    }

    // ASSERT in this void helper leaves only Start itself, so `view` stays null when Startup does
    // not wait for the operator.
    void Start() {
        w = std::make_unique<FrmMain>();
        ASSERT_EQ(w->Startup(), FrmMain::StartResult::WaitForOperator);
        view = Find<QTreeView>(w.get(), "lvDevices");
    }

    // Reads the six controls in the order Locks declares its fields.
    Locks Now() const {
        return {view->isEnabled(),
                Find<QPushButton>(w.get(), "cmdSelectAll")->isEnabled(),
                Find<QPushButton>(w.get(), "cmdSelectNone")->isEnabled(),
                Find<QPushButton>(w.get(), "cmdDownloadRecords")->isEnabled(),
                Find<QPushButton>(w.get(), "cmdClearStatus")->isEnabled(),
                w->menuBar()->isEnabled()};
    }

    // Records the lock state each time the running operation lets the
    // window process events.
    void WatchDuringOperation() {
        // A zero-interval timer fires each time the event loop runs, including while a running
        // operation processes events.
        watcher = std::make_unique<QTimer>();
        QObject::connect(watcher.get(), &QTimer::timeout, [this] {
            // Samples taken before the operation starts or after it ends are dropped, so `seen`
            // holds only busy states.
            if (!w->IsBusy()) return;
            seen.push_back(Now());
            // Taking the greater QString keeps any non-empty progress text once one has shown,
            // even if the label is blank at a later tick.
            progress = std::max(progress, Find<QLabel>(w.get(), "lblProgress")->text());
        });
        watcher->start(0);
    }

    void Check(int row, bool on) {
        // Sets the check box of `row` through the model's CheckStateRole in column 0.
        view->model()->setData(view->model()->index(row, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
    // Returns the icon key the model gives the row, such as "ok" or "disconnect".
    std::string Icon(int row) const {
        return view->model()->index(row, 0).data(gui::TerminalListModel::kIconKeyRole).toString().toStdString();
    }

    AppHome home;
    // Declared after `home`, so the fleet is built inside the existing folder and is destroyed
    // before the folder.
    SimFleet fleet{home.Path()};
    std::unique_ptr<FrmMain> w;
    QTreeView* view = nullptr;
    std::unique_ptr<QTimer> watcher;
    std::vector<Locks> seen;
    QString progress;
};

}  // namespace

TEST_F(WindowOperations, DownloadButtonReportsEachTerminalAndSetsIcons) {
    const size_t a = fleet.Add("zk", ZkState(3));
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    const std::string host = fleet.Address(a).substr(0, fleet.Address(a).rfind(':'));
    AddNetworkTerminal(home.Path(), 1, "Alpha", fleet.Address(a));
    AddNetworkTerminal(home.Path(), 2, "Beta", host + ":" + std::to_string(FreeLoopbackPort()));  // nobody listens
    AddNetworkTerminal(home.Path(), 3, "Gamma", fleet.Address(a));                                          // not checked
    Start();
    w->show();
    Check(0, true);
    Check(1, true);

    WatchDuringOperation();
    QTest::mouseClick(Find<QPushButton>(w.get(), "cmdDownloadRecords"), Qt::LeftButton);

    EXPECT_EQ(PaneMessages(w.get()), (std::vector<std::string>{
                                         "אנא המתן. מתחבר לשעון 'Alpha'......",
                                         "התחברות לשעון 'Alpha' הצליחה",
                                         "מוריד רשומות. אנא המתן.....",
                                         "משעון 'Alpha' הורדו 3 רשומות",
                                         "אנא המתן. מתחבר לשעון 'Beta'......",
                                         "התחברות לשעון 'Beta' נכשלה",
                                         "הורדת רשומות מהשעונים הסתיימה",
                                     }));
    EXPECT_EQ(Icon(0), "ok");
    EXPECT_EQ(Icon(1), "disconnect");
    // The unchecked row ends with the same icon as the row whose connection failed.
    EXPECT_EQ(Icon(2), "disconnect");
    // Three lines in the records file; the terminal was cleared.
    const std::string records = ReadFile(home.File("Records.dat"));
    // Three punches on the simulator give three newline-ended lines.
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 3);
    EXPECT_TRUE(fleet.State(a)["punches"].empty());

    // While it ran nothing could start a second operation, and progress showed.
    ASSERT_FALSE(seen.empty());
    // Every sample taken while the window was busy had all six controls disabled.
    for (const Locks& l : seen) EXPECT_TRUE(l.AllOff());
    EXPECT_FALSE(progress.isEmpty());
    EXPECT_TRUE(Now().AllOn());
    // The progress label is hidden again after the run.
    EXPECT_FALSE(Find<QLabel>(w.get(), "lblProgress")->isVisible());
}

TEST_F(WindowOperations, MenuDownloadAndDateTimeLockTheMainControlsAroundTheRun) {
    const size_t a = fleet.Add("zk", ZkState(2));
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    AddNetworkTerminal(home.Path(), 1, "Alpha", fleet.Address(a));
    Start();
    w->show();
    Check(0, true);

    WatchDuringOperation();
    // trigger returns only after the run, so `seen` already holds its samples here.
    Find<QAction>(w.get(), "mnuFile_Download")->trigger();
    ASSERT_FALSE(seen.empty());
    for (const Locks& l : seen) EXPECT_TRUE(l.AllOff());
    EXPECT_TRUE(Now().AllOn());
    EXPECT_EQ(PaneMessages(w.get()).back(), "הורדת רשומות מהשעונים הסתיימה");

    // Drops the download's samples so the date/time update is judged on its own.
    seen.clear();
    Find<QAction>(w.get(), "mnuTR_setDT")->trigger();
    ASSERT_FALSE(seen.empty());
    for (const Locks& l : seen) EXPECT_TRUE(l.AllOff());
    EXPECT_TRUE(Now().AllOn());
    const auto lines = PaneMessages(w.get());
    // The second-to-last line is the one terminal's own result, and the last line closes the run.
    EXPECT_EQ(lines[lines.size() - 2], "עדכון שעה בשעון 'Alpha' הצליח");
    EXPECT_EQ(lines.back(), "הסתיים עדכון תאריך/שעה בשעונים");
    EXPECT_EQ(Icon(0), "ok");
}

TEST_F(WindowOperations, RightClickMenuOffersTheTerminalCommandsInOrder) {
    const size_t a = fleet.Add("zk", ZkState(4));
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    AddNetworkTerminal(home.Path(), 1, "Alpha", fleet.Address(a));
    AddNetworkTerminal(home.Path(), 2, "Broken", "10.0.0.1/admin?x=1");
    Start();
    w->show();
    // The desktop's URL handler is replaced: nothing is launched.
    UrlCatcher browser;
    // http URLs now go to the catcher's Open slot, so `browser.opened` records them.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "Open");

    // Chooses the entry with `text` from the menu a right-button release opens.
    auto choose = [&](const char* text, std::vector<QString>* entries = nullptr) {
        // Handles the popup that the right-button release below opens. It lists the entries,
        // writing separators as "-", then picks the entry whose text matches with Return, or
        // presses Escape when none matches.
        OnNextModal([text, entries](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            ASSERT_NE(menu, nullptr);
            if (entries)
                for (QAction* act : menu->actions()) entries->push_back(act->isSeparator() ? "-" : act->text());
            for (QAction* act : menu->actions()) {
                if (!act->isSeparator() && act->text() == QString::fromUtf8(text)) {
                    menu->setActiveAction(act);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            }
            QTest::keyClick(menu, Qt::Key_Escape);  // dismissed
        });
        // The pointer goes to the second row's third column, while the menu acts on the current
        // row.
        const QRect r = view->visualRect(view->model()->index(1, 2));
        QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, r.center());
    };

    std::vector<QString> entries;
    choose("התחבר לשעון", &entries);
    EXPECT_EQ(entries, (std::vector<QString>{QString::fromUtf8("התחבר לשעון"), QString::fromUtf8("פתח חלון שרת"),
                                             QString::fromUtf8("התנתק מהשעון"), "-",
                                             QString::fromUtf8("מחק רשומות מהשעון"),
                                             QString::fromUtf8("עדכן תאריך/שעה")}));
    // The menu acts on the current terminal (the first row), not the row under the pointer.
    EXPECT_EQ(PaneMessages(w.get()), (std::vector<std::string>{"אנא המתן. מתחבר לשעון 'Alpha'......",
                                                                "התחברות לשעון 'Alpha' הצליחה"}));

    // Clears the message pane so the next check sees only this command's lines.
    w->findChild<QPushButton*>("cmdClearStatus")->click();
    choose("מחק רשומות מהשעון");
    EXPECT_EQ(PaneMessages(w.get()).back(), "רשומות שעון נמחקו בהצלחה");
    EXPECT_TRUE(fleet.State(a)["punches"].empty());

    // The update from this menu works on the checked rows, locked like
    // every terminal operation.
    w->findChild<QPushButton*>("cmdClearStatus")->click();
    Check(0, true);
    WatchDuringOperation();
    choose("עדכן תאריך/שעה");
    EXPECT_EQ(PaneMessages(w.get()), (std::vector<std::string>{"אנא המתן. מתחבר לשעון 'Alpha'......",
                                                                "התחברות לשעון 'Alpha' הצליחה",
                                                                "עדכון שעה בשעון 'Alpha' הצליח",
                                                                "הסתיים עדכון תאריך/שעה בשעונים"}));
    ASSERT_FALSE(seen.empty());
    for (const Locks& l : seen) EXPECT_TRUE(l.AllOff());
    EXPECT_TRUE(Now().AllOn());

    // The update walked every row, so the last row is now the current
    // terminal; a click makes the first current again. Its web page opens in
    // the browser.
    EXPECT_EQ(Current().name, "Broken");
    // A left click on the first row makes Alpha current again before the server window is asked
    // for.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 2)).center());
    choose("פתח חלון שרת");
    EXPECT_EQ(browser.opened, QStringList{"http://" + QString::fromStdString(fleet.Address(a))});
    // An address that is not a host and port opens nothing and says so.
    w->findChild<QPushButton*>("cmdClearStatus")->click();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(1, 2)).center());
    ASSERT_EQ(Current().name, "Broken");
    choose("פתח חלון שרת");
    // Still one URL: nothing was opened for Broken's address.
    EXPECT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(PaneMessages(w.get()),
              std::vector<std::string>{"לא ניתן לפתוח חלון שרת: כתובת לא תקינה בשעון 'Broken'"});
    // Removes the handler so later code gets the desktop's own.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

    // Dismissing the menu does nothing.
    w->findChild<QPushButton*>("cmdClearStatus")->click();
    // "(none)" matches no entry, so the menu is dismissed with Escape.
    choose("(none)");
    EXPECT_TRUE(PaneMessages(w.get()).empty());
}

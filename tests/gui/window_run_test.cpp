// The main window while a terminal operation runs on its own thread: the
// window keeps turning its event loop, shows lines and progress as they come,
// stays locked against a second operation, answers the run's message boxes,
// refuses to close, and stops the run after the terminal in hand.
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include "app/command_line.h"
#include "frm_main.h"
#include "gui_fixture.h"
#include "support/sim_fleet.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"
#include "terminal_list_model.h"

using namespace varnel;
using namespace varnel::test;
using varnel::gui::FrmMain;
using nlohmann::json;

namespace {

json ZkState(int punches, int firstUser) {
    json list = json::array();
    for (int i = 0; i < punches; ++i)
        list.push_back({{"user", std::to_string(firstUser + i)}, {"time", PunchTime(i * 60)}, {"state", 0},
                        {"verify", 1}, {"workcode", 0}});
    return {{"kind", "TFT"}, {"punches", list}};
}

long LinesIn(const std::string& text) { return static_cast<long>(std::count(text.begin(), text.end(), '\n')); }

// The controls that could start a second operation or open another window.
constexpr const char* kLocked[] = {"lvDevices", "cmdSelectAll", "cmdSelectNone", "cmdDownloadRecords",
                                   "cmdClearStatus", "CMDmoreOp", "cmdEvents", "Command2", "Command1"};

class WindowRun : public ::testing::Test {
protected:
    void SetUp() override { SetCommandLine(""); }

    // `extra` lines go into [Config] after the records file's settings.
    void Configure(const std::string& fileName, const std::string& extra) {
        WriteFile(home.File("config.ini"),
                  "[Config]\r\nFileFormat=KORVAN\r\nFileName=" + fileName + "\r\n" + extra);
    }

    void Start() {
        w = std::make_unique<FrmMain>();
        ASSERT_EQ(w->Startup(), FrmMain::StartResult::WaitForOperator);
        w->show();
        view = Find<QTreeView>(w.get(), "lvDevices");
        Find<QPushButton>(w.get(), "cmdSelectAll")->click();
    }

    // Every control that could start work is off (true) or every one is on.
    bool AllLocked() const {
        for (const char* name : kLocked)
            if (Find<QWidget>(w.get(), name)->isEnabled()) return false;
        return !w->menuBar()->isEnabled();
    }
    bool AllUnlocked() const {
        for (const char* name : kLocked)
            if (!Find<QWidget>(w.get(), name)->isEnabled()) return false;
        return w->menuBar()->isEnabled();
    }
    QPushButton* StopButton() const { return Find<QPushButton>(w.get(), "cmdStop"); }
    std::string Icon(int row) const {
        return view->model()->index(row, 0).data(gui::TerminalListModel::kIconKeyRole).toString().toStdString();
    }
    bool PaneHas(const std::string& line) const {
        const auto lines = PaneMessages(w.get());
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    AppHome home;
    SimFleet fleet{home.Path()};
    std::unique_ptr<FrmMain> w;
    QTreeView* view = nullptr;
};

}  // namespace

TEST_F(WindowRun, DownloadKeepsTheEventLoopTurningWithTheWindowLockedAndRefusingToClose) {
    // Slow answers, a terminal that never answers and one that refuses: the
    // run takes a while whichever way the core walks them.
    Configure("Records.dat", "ZkConnectTimeoutMs=400\r\nZkReplyTimeoutMs=2000\r\n");
    const size_t slow = fleet.Add("zk", ZkState(3, 100), {"delay_ms=60"});
    const size_t silent = fleet.Add("zk", ZkState(2, 200), {"silent_at_command=CONNECT"});
    const size_t good = fleet.Add("zk", ZkState(4, 300));
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    const std::string host = fleet.Address(good).substr(0, fleet.Address(good).rfind(':'));
    AddNetworkTerminal(home.Path(), 1, "Slow", fleet.Address(slow));
    AddNetworkTerminal(home.Path(), 2, "Silent", fleet.Address(silent));
    AddNetworkTerminal(home.Path(), 3, "Refusing", host + ":" + std::to_string(FreeLoopbackPort()));  // nobody listens
    AddNetworkTerminal(home.Path(), 4, "Good", fleet.Address(good));
    Start();
    ASSERT_TRUE(AllUnlocked());
    ASSERT_FALSE(StopButton()->isVisible());

    // What the window showed whenever its own thread was free during the run.
    int ticks = 0, busyTicks = 0, unlockedTicks = 0, stopMissing = 0;
    size_t linesWhileBusy = 0;
    QStringList progress;
    bool closeTried = false, closeAccepted = false;
    int barWidth = 0, labelShort = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ++ticks;
        if (!w->IsBusy()) return;
        ++busyTicks;
        if (!AllLocked()) ++unlockedTicks;
        if (!StopButton()->isVisible() || !StopButton()->isEnabled()) ++stopMissing;
        linesWhileBusy = std::max(linesWhileBusy, PaneMessages(w.get()).size());
        const QString p = Find<QLabel>(w.get(), "lblProgress")->text();
        if (!p.isEmpty() && !progress.contains(p)) progress << p;
        // The bar runs across the status line; the label shows its whole text.
        auto* bar = Find<QWidget>(w.get(), "prgTerminals");
        if (bar->isVisible()) barWidth = std::max(barWidth, bar->width());
        auto* label = Find<QLabel>(w.get(), "lblProgress");
        if (!p.isEmpty() && label->width() < label->fontMetrics().horizontalAdvance(p)) ++labelShort;
        if (!closeTried) {
            closeTried = true;
            closeAccepted = w->close();
        }
    });
    watch.start(5);
    QTest::mouseClick(Find<QPushButton>(w.get(), "cmdDownloadRecords"), Qt::LeftButton);
    watch.stop();

    // The click returned with the run over.
    EXPECT_FALSE(w->IsBusy());
    EXPECT_EQ(PaneMessages(w.get()).back(), "הורדת רשומות מהשעונים הסתיימה");
    EXPECT_GT(ticks, 0);
    EXPECT_GT(busyTicks, 0);
    EXPECT_EQ(unlockedTicks, 0);
    EXPECT_EQ(stopMissing, 0);
    // Lines reached the pane before the run had ended, and so did progress.
    EXPECT_GT(linesWhileBusy, 0u);
    ASSERT_FALSE(progress.isEmpty());
    for (const QString& p : progress) EXPECT_TRUE(p.contains(QString::fromUtf8("מתוך 4"))) << p.toStdString();
    EXPECT_GT(barWidth, w->width() / 2);
    EXPECT_EQ(labelShort, 0);
    // Closing was refused while the run was in hand.
    EXPECT_TRUE(closeTried);
    EXPECT_FALSE(closeAccepted);
    EXPECT_TRUE(w->isVisible());

    // Afterwards the window is as before and the run did its work.
    EXPECT_TRUE(AllUnlocked());
    EXPECT_FALSE(StopButton()->isVisible());
    EXPECT_FALSE(Find<QLabel>(w.get(), "lblProgress")->isVisible());
    EXPECT_EQ(LinesIn(ReadFile(home.File("Records.dat"))), 7);
    EXPECT_EQ(Icon(0), "ok");
    EXPECT_EQ(Icon(1), "disconnect");
    EXPECT_EQ(Icon(2), "disconnect");
    EXPECT_EQ(Icon(3), "ok");
    EXPECT_TRUE(fleet.State(slow)["punches"].empty());
    EXPECT_EQ(fleet.State(silent)["punches"].size(), 2u);
    EXPECT_TRUE(fleet.State(good)["punches"].empty());
}

namespace {

enum class StopBy { Escape, Button };
enum class Operation { Download, DateTime };

struct StopCase {
    const char* name;
    StopBy by;
    Operation op;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class WindowRunStop : public WindowRun, public ::testing::WithParamInterface<StopCase> {};

}  // namespace

// The first terminal is slow to read and to answer; the stop comes as soon as
// its connection line shows, so it is the terminal in hand. One terminal at a
// time makes the later terminals the ones not yet touched.
TEST_P(WindowRunStop, EndsTheRunAfterTheTerminalInHand) {
    const StopCase& c = GetParam();
    Configure("Records.dat", "ZkConnectTimeoutMs=3000\r\nZkReplyTimeoutMs=3000\r\nTerminalsAtOnce=1\r\n");
    const size_t first = fleet.Add("zk", ZkState(3, 100), {"delay_ms=200"});
    const size_t second = fleet.Add("zk", ZkState(4, 200));
    const size_t third = fleet.Add("zk", ZkState(5, 300));
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    AddNetworkTerminal(home.Path(), 1, "First", fleet.Address(first));
    AddNetworkTerminal(home.Path(), 2, "Second", fleet.Address(second));
    AddNetworkTerminal(home.Path(), 3, "Third", fleet.Address(third));
    Start();

    bool stopped = false, stoppable = false, heard = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (stopped || !w->IsBusy() || !PaneHas("אנא המתן. מתחבר לשעון 'First'......")) return;
        stopped = true;
        stoppable = w->IsStoppable() && StopButton()->isVisible() && StopButton()->isEnabled();
        // Escape pressed wherever the focus is in the window: the pane is
        // one of the few controls left enabled.
        if (c.by == StopBy::Escape) QTest::keyClick(Find<QPlainTextEdit>(w.get(), "txtStatus"), Qt::Key_Escape);
        else QTest::mouseClick(StopButton(), Qt::LeftButton);
        // Heard: the button cannot be pressed a second time.
        heard = !StopButton()->isEnabled();
    });
    watch.start(5);
    if (c.op == Operation::Download) Find<QAction>(w.get(), "mnuFile_Download")->trigger();
    else Find<QAction>(w.get(), "mnuTR_setDT")->trigger();
    watch.stop();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stoppable);
    EXPECT_TRUE(heard);

    const auto lines = PaneMessages(w.get());
    std::string pane;
    for (const auto& l : lines) pane += l + "\n";
    SCOPED_TRACE("status pane:\n" + pane);
    EXPECT_FALSE(PaneHas("אנא המתן. מתחבר לשעון 'Second'......"));
    EXPECT_FALSE(PaneHas("אנא המתן. מתחבר לשעון 'Third'......"));
    EXPECT_EQ(Icon(0), "ok");
    EXPECT_EQ(Icon(1), "disconnect");
    EXPECT_EQ(Icon(2), "disconnect");
    if (c.op == Operation::Download) {
        // The first terminal was read, written and cleared; the others keep
        // every punch, and the file holds the first one's lines only.
        EXPECT_TRUE(PaneHas("משעון 'First' הורדו 3 רשומות"));
        EXPECT_EQ(lines.back(), "הורדת הרשומות הופסקה לבקשת המשתמש. שעונים שלא טופלו שומרים את הרשומות שלהם");
        EXPECT_EQ(LinesIn(ReadFile(home.File("Records.dat"))), 3);
        EXPECT_TRUE(fleet.State(first)["punches"].empty());
    } else {
        EXPECT_TRUE(PaneHas("עדכון שעה בשעון 'First' הצליח"));
        EXPECT_EQ(lines.back(), "עדכון תאריך/שעה הופסק לבקשת המשתמש");
        EXPECT_EQ(fleet.State(first)["punches"].size(), 3u);
    }
    EXPECT_EQ(fleet.State(second)["punches"].size(), 4u);
    EXPECT_EQ(fleet.State(third)["punches"].size(), 5u);
    EXPECT_FALSE(StopButton()->isVisible());
    EXPECT_TRUE(AllUnlocked());

    // The next run starts afresh and reaches every terminal.
    if (c.op == Operation::Download) {
        QTest::mouseClick(Find<QPushButton>(w.get(), "cmdDownloadRecords"), Qt::LeftButton);
        EXPECT_EQ(PaneMessages(w.get()).back(), "הורדת רשומות מהשעונים הסתיימה");
        EXPECT_EQ(LinesIn(ReadFile(home.File("Records.dat"))), 12);
        EXPECT_TRUE(fleet.State(third)["punches"].empty());
    }
}

INSTANTIATE_TEST_SUITE_P(ByKeyAndButton, WindowRunStop,
                         ::testing::Values(StopCase{"DownloadByEscape", StopBy::Escape, Operation::Download},
                                           StopCase{"DownloadByButton", StopBy::Button, Operation::Download},
                                           StopCase{"DateTimeByButton", StopBy::Button, Operation::DateTime},
                                           StopCase{"DateTimeByEscape", StopBy::Escape, Operation::DateTime}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowRun, MessageBoxOfTheRunIsShownOnTheWindowThreadAndAnswered) {
    // The records file's folder does not exist: the run says so in a box.
    Configure(home.File("missing") + "/Records.dat", "ZkConnectTimeoutMs=2000\r\nZkReplyTimeoutMs=2000\r\n");
    const size_t a = fleet.Add("zk", ZkState(3, 100));
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    AddNetworkTerminal(home.Path(), 1, "Alpha", fleet.Address(a));
    Start();

    QString text;
    bool onWindowThread = false, busy = false;
    OnNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        text = box->text();
        onWindowThread = box->thread() == w->thread() && QThread::currentThread() == w->thread();
        busy = w->IsBusy();
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(Find<QPushButton>(w.get(), "cmdDownloadRecords"), Qt::LeftButton);

    EXPECT_EQ(text, QString::fromUtf8("שגיאה בפתיחת הקובץ או מיקום קובץ שגוי"));
    EXPECT_TRUE(onWindowThread);
    EXPECT_TRUE(busy);
    // Answered, the run ended and the terminal keeps its punches.
    EXPECT_FALSE(w->IsBusy());
    EXPECT_TRUE(AllUnlocked());
    EXPECT_EQ(fleet.State(a)["punches"].size(), 3u);
}

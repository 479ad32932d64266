// Every window that talks to a terminal, against a varnel-sim terminal that
// stops answering at one command: the operation waits on its own thread, so
// the window's event loop keeps turning (a timer fires) while it waits, the
// window's controls are locked meanwhile and come back once it has ended.
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <functional>

#include "app/command_line.h"
#include "frm_device_info.h"
#include "frm_emp.h"
#include "frm_events.h"
#include "frm_main.h"
#include "frm_mng_devices.h"
#include "frm_projects.h"
#include "frm_tech_update.h"
#include "gui_fixture.h"
#include "sdk/session.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

using namespace varnel;
using namespace varnel::test;
using nlohmann::json;

namespace {

// What the window's thread did while an operation ran.
struct Seen {
    int lockedTicks = 0;  // timer ticks while the watched control was locked
    QStringList boxes;    // message boxes that came up, answered with OK
};

// Runs `run` with a timer ticking on this thread. Every tick notes whether
// `locked` is disabled, presses OK on a message box and answers an input
// box with `typed`.
Seen WhileRunning(QWidget* locked, const std::function<void()>& run, const QString& typed = {}) {
    Seen seen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!locked->isEnabled()) ++seen.lockedTicks;
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.boxes << box->text();
            box->accept();
        } else if (auto* ask = qobject_cast<QInputDialog*>(modal)) {
            ask->setTextValue(typed);
            ask->accept();
        }
    });
    timer.start(10);
    run();
    return seen;
}

// The terminal waits well over a hundred ticks before each step gives up;
// a handful of ticks while locked shows the window's thread was free.
constexpr int kSomeTicks = 5;

class SilentTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        SetCommandLine("");
        WriteFile(home.File("config.ini"),
                  "[Config]\r\nFileFormat=KORVAN\r\nZkConnectTimeoutMs=600\r\nZkReplyTimeoutMs=600\r\n");
    }
    void TearDown() override {
        main.reset();
        fleet.Stop();
    }
    // A ZK terminal that never answers `command` ("CONNECT": it accepts
    // the connection and says nothing), listed and current in the main window.
    void Start(const std::string& command, const std::string& kind = "TFT") {
        fleet.Add("zk", json{{"kind", kind}, {"punches", json::array()}}, {"silent_at_command=" + command});
        ASSERT_TRUE(fleet.Start()) << fleet.error;
        AddNetworkTerminal(home.Path(), 1, "Silent", fleet.Address(0));
        main = std::make_unique<gui::FrmMain>();
        ASSERT_EQ(main->Startup(), gui::FrmMain::StartResult::WaitForOperator);
        main->show();
    }

    AppHome home;
    SimFleet fleet{home.Path()};
    std::unique_ptr<gui::FrmMain> main;
};

TEST_F(SilentTerminal, ManagementWindowCommands) {
    Start("CONNECT");
    gui::FrmMngDevices mng(main.get());
    ASSERT_TRUE(mng.Load());
    mng.show();
    int projects = 0;
    QObject::connect(&mng, &gui::FrmMngDevices::projectsWindowRequested, [&] { ++projects; });
    auto* list = Find<QTreeView>(&mng, "lvDevices");
    auto* close = Find<QPushButton>(&mng, "cmdClose");
    // Every command of the menu opens the session first; the two that ask
    // for a value get one that the terminal would take.
    const struct {
        int id;
        const char* typed;
    } commands[] = {{1, "10.1.2.3"}, {2, "7"}, {3, ""}, {4, ""}, {5, ""}, {6, ""}, {7, ""}, {8, ""}, {9, ""}};
    for (const auto& c : commands) {
        bool closed = false;
        const Seen seen = WhileRunning(
            list,
            [&] {
                // A close asked for meanwhile waits for the command.
                QTimer::singleShot(50, &mng, [&] { closed = mng.close(); });
                mng.RunCommand(c.id);
            },
            QString::fromLatin1(c.typed));
        EXPECT_GE(seen.lockedTicks, kSomeTicks) << c.id;
        EXPECT_FALSE(closed) << c.id;
        EXPECT_TRUE(mng.isVisible()) << c.id;
        EXPECT_FALSE(mng.Busy()) << c.id;
        EXPECT_TRUE(list->isEnabled()) << c.id;
        EXPECT_TRUE(close->isEnabled()) << c.id;
    }
    // The session never opened: no projects window, nothing stored.
    EXPECT_EQ(projects, 0);
    EXPECT_EQ(Find<QTreeView>(&mng, "lvDevices")->model()->index(0, 1).data().toString(), "1");
    const auto pane = PaneMessages(main.get());
    EXPECT_EQ(std::count(pane.begin(), pane.end(), "התחברות לשעון 'Silent' נכשלה"), 9);
}

TEST_F(SilentTerminal, DeviceInformation) {
    Start("CONNECT");
    gui::FrmDeviceInfo info(main.get());
    info.show();
    auto* get = Find<QPushButton>(&info, "cmdGet");
    bool closed = false;
    const Seen seen = WhileRunning(get, [&] {
        QTimer::singleShot(50, &info, [&] { closed = info.close(); });
        info.GetDeviceInfo();
    });
    EXPECT_GE(seen.lockedTicks, kSomeTicks);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(info.isVisible());
    EXPECT_TRUE(get->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(&info, "cmdClose")->isEnabled());
    // What the read said reached the window before the press returned.
    EXPECT_FALSE(Find<QLabel>(&info, "lblConnectionStatus")->text().isEmpty());
}

TEST_F(SilentTerminal, EmployeeWindowDownload) {
    Start("CONNECT");
    gui::FrmEmp emp(main.get());
    emp.show();
    auto* get = Find<QPushButton>(&emp, "cmdGetUsers");
    const Seen seen = WhileRunning(get, [&] { get->click(); });
    EXPECT_GE(seen.lockedTicks, kSomeTicks);
    EXPECT_TRUE(get->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(&emp, "cmdClose")->isEnabled());
    EXPECT_EQ(PaneMessages(main.get()).back(), "התחברות לשעון 'Silent' נכשלה");
}

TEST_F(SilentTerminal, EmployeeWindowSave) {
    // The list comes; the new employee is never acknowledged.
    Start("USER_WRQ");
    gui::FrmEmp emp(main.get());
    emp.show();
    Find<QPushButton>(&emp, "cmdGetUsers")->click();
    Find<QPushButton>(&emp, "cmdAdd")->click();
    Find<QLineEdit>(&emp, "txtID")->setText("55");
    Find<QLineEdit>(&emp, "txtName")->setText("Noa");
    auto* save = Find<QPushButton>(&emp, "cmdSave");
    auto* name = Find<QLineEdit>(&emp, "txtName");
    const Seen seen = WhileRunning(name, [&] { save->click(); });
    EXPECT_GE(seen.lockedTicks, kSomeTicks);
    EXPECT_EQ(Find<QLabel>(&emp, "lblinfo")->text(), QString::fromUtf8("רישום עובד נכשל"));
    // Back in browse mode, as after any save.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(&emp, "cmdGetUsers")->isEnabled());
}

TEST_F(SilentTerminal, ProjectsWindowAdd) {
    // The session opens; the code written is never acknowledged.
    Start("OPTIONS_WRQ");
    ASSERT_TRUE(TRconnect());
    gui::FrmProjects projects(main.get());
    projects.show();
    Find<QPushButton>(&projects, "cmdSetProj")->click();
    Find<QLineEdit>(&projects, "txtProjID")->setText("12");
    Find<QLineEdit>(&projects, "txtProjNum")->setText("4242");
    auto* show = Find<QPushButton>(&projects, "cmdShowProj");
    const Seen seen = WhileRunning(show, [&] { Find<QPushButton>(&projects, "cmdProjUpdate")->click(); });
    EXPECT_GE(seen.lockedTicks, kSomeTicks);
    EXPECT_TRUE(show->isEnabled());
    EXPECT_FALSE(Find<QLabel>(&projects, "lblStatus")->text().isEmpty());
    EXPECT_TRUE(fleet.State(0).value("workcodes", json::object()).empty());
}

TEST_F(SilentTerminal, TechnicianPress) {
    Start("CONNECT");
    gui::FrmTechUpdate tech(main.get());
    tech.show();
    Find<QLineEdit>(&tech, "txtIP")->setText(QString::fromStdString(fleet.Address(0)));
    auto* update = Find<QPushButton>(&tech, "cmdUpdate");
    const Seen seen = WhileRunning(update, [&] { update->click(); });
    EXPECT_GE(seen.lockedTicks, kSomeTicks);
    EXPECT_TRUE(update->isEnabled());
    EXPECT_FALSE(tech.Busy());
}

TEST_F(SilentTerminal, LiveEventWindowOpensAndCloses) {
    // The program's own connection is open; the terminal never answers its
    // end, nor the end of the window's connection.
    Start("EXIT");
    ASSERT_TRUE(TRconnect());
    gui::FrmEvents events(main.get());
    auto* clear = Find<QPushButton>(&events, "cmdClearEvents");
    const Seen opening = WhileRunning(clear, [&] {
        events.show();
        events.Connect();
    });
    EXPECT_GE(opening.lockedTicks, kSomeTicks);
    EXPECT_TRUE(clear->isEnabled());
    // The window's connection works: a card swipe comes as a line (swiped
    // again until the connection, opened on its own thread, has heard one).
    auto* pane = Find<QPlainTextEdit>(&events, "txtEvent");
    for (int waited = 0; waited < 10000 && !pane->toPlainText().contains(QString::fromUtf8("5503")); waited += 250) {
        ASSERT_EQ(fleet.Control(fleet.Address(0) + " card 5503"), "ok");
        QTest::qWait(250);
    }
    EXPECT_TRUE(pane->toPlainText().contains(QString::fromUtf8("העברת כרטיס:5503"))) << pane->toPlainText().toStdString();
    const Seen closing = WhileRunning(clear, [&] { events.reject(); });
    EXPECT_GE(closing.lockedTicks, kSomeTicks);
    EXPECT_FALSE(events.isVisible());
    EXPECT_FALSE(events.Busy());
}

}  // namespace

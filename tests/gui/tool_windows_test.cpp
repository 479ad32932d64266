// The tool windows by objectName against varnel-sim: "פעולות נוספות" with
// frmDLST and the summer-time loop, the technician's password and
// frmTechUpdate, frmProjects in its three modes, frmBackUp and frmAbout.
#include <QDateEdit>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "app/command_line.h"
#include "frm_about.h"
#include "frm_backup.h"
#include "frm_dlst.h"
#include "frm_main.h"
#include "frm_mng_devices.h"
#include "frm_projects.h"
#include "gui_fixture.h"
#include "sdk/session.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"
#include "terminal_list_model.h"

using namespace varnel;
using namespace varnel::test;
using varnel::gui::FrmMain;
using nlohmann::json;

namespace {

// Turns a UTF-8 literal into a QString, for the Hebrew texts the windows show.
QString U(const char* s) { return QString::fromUtf8(s); }

// State for a simulated terminal of the given kind holding no punches; the tests pass "TFT" or
// "LCD", which change how the projects window checks its input.
json Zk(const char* kind) { return {{"kind", kind}, {"punches", json::array()}}; }

// The start of summer time a simulated terminal holds ("" when none).
std::string DstStart(const json& state) {
    // Both a missing "daylight_saving" object and a missing "start" key in it give the empty
    // string instead of throwing, so an untouched terminal can be checked against "".
    return state.value("daylight_saving", json::object()).value("start", std::string());
}

class ToolWindows : public ::testing::Test {
protected:
    void SetUp() override {
        SetCommandLine("");
        // Every test starts with the KORVAN file format and 300 ms connect and reply timeouts,
        // which keeps attempts on an address nobody answers short.
        WriteFile(home.File("config.ini"),
                  "[Config]\r\nFileFormat=KORVAN\r\nZkConnectTimeoutMs=300\r\nZkReplyTimeoutMs=300\r\n");
    }
    // Only id, name and address are set; every other column keeps the TerminalSpec default.
    void AddTerminal(int id, const std::string& name, const std::string& address) {
        TerminalSpec t;
        t.id = id;
        t.name = name;
        t.ip = address;

        AddTerminalRow(home.Path(), t);
    }
    void Start() {
        w = std::make_unique<FrmMain>();
        ASSERT_EQ(w->Startup(), FrmMain::StartResult::WaitForOperator);
        view = Find<QTreeView>(w.get(), "lvDevices");
    }
    // Checks a row through the model's setData, with no click, so the window need not be shown.
    void Check(int row) { view->model()->setData(view->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole); }
    std::string Icon(int row) const {
        return view->model()->index(row, 0).data(gui::TerminalListModel::kIconKeyRole).toString().toStdString();
    }

    AppHome home;
    // Declared after `home`, so home.Path() is ready when the fleet is built: members are
    // constructed in declaration order.
    SimFleet fleet{home.Path()};
    std::unique_ptr<FrmMain> w;
    QTreeView* view = nullptr;
};

// Answers every message box that comes up while `run` runs: keeps its text
// and presses OK.
std::vector<std::string> CollectMessages(const std::function<void()>& run) {
    // The timer fires only while an event loop turns, which is the case while a message box runs
    // modally inside `run`; each tick with a modal box in front records its text and accepts it.
    std::vector<std::string> texts;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts.push_back(mb->text().toStdString());
            mb->accept();
        }
    });
    // Polls every 10 ms; the timer stops when the function returns, and if no box appeared the
    // result is empty.
    timer.start(10);
    run();
    return texts;
}

TEST(FrmDLSTWindow, OpensOnTheYearsDatesAndChecksTheInput) {
    AppHome home;
    // Two years, each with the start and end dates the window must propose for it.
    struct Case {
        int year;
        QDate start, end;
    } cases[] = {{2014, {2014, 3, 28}, {2014, 9, 28}}, {2026, {2026, 3, 27}, {2026, 10, 25}}};
    for (const auto& k : cases) {
        gui::FrmDLST dlg(k.year);
        EXPECT_EQ(dlg.objectName(), "frmDLST");
        EXPECT_EQ(dlg.windowTitle(), U("עדכון שעון קיץ/חורף"));
        EXPECT_EQ(Find<QDateEdit>(&dlg, "dStart")->date(), k.start);
        EXPECT_EQ(Find<QDateEdit>(&dlg, "dEnd")->date(), k.end);
        EXPECT_EQ(Find<QLineEdit>(&dlg, "txtstime")->text(), "0200");
        EXPECT_EQ(Find<QLineEdit>(&dlg, "txtetime")->text(), "0200");
        EXPECT_EQ(Find<QPushButton>(&dlg, "cmdOK")->text(), U("אישור"));
        EXPECT_EQ(Find<QLabel>(&dlg, "lblStart")->text(), U("תחילת שעון קיץ"));
        EXPECT_EQ(Find<QLabel>(&dlg, "lblEnd")->text(), U("סיום שעון קיץ"));
        EXPECT_EQ(Find<QLabel>(&dlg, "lblHHMM")->text(), "HHMM");
    }
    gui::FrmDLST dlg(2014);
    // Refused with a message, and the window stays open.
    Find<QLineEdit>(&dlg, "txtstime")->setText("200");
    auto msgs = CollectMessages([&] { Find<QPushButton>(&dlg, "cmdOK")->click(); });
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_FALSE(dlg.Confirmed());
    Find<QLineEdit>(&dlg, "txtstime")->setText("0200");
    // An end date earlier than the start date is refused the same way.
    Find<QDateEdit>(&dlg, "dEnd")->setDate(QDate(2014, 3, 1));
    msgs = CollectMessages([&] { Find<QPushButton>(&dlg, "cmdOK")->click(); });
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_FALSE(dlg.Confirmed());
    Find<QDateEdit>(&dlg, "dEnd")->setDate(QDate(2014, 9, 28));
    Find<QPushButton>(&dlg, "cmdOK")->click();
    EXPECT_TRUE(dlg.Confirmed());
    // Each moment is month, day and the HHMM text joined: 28 March 2014 at 0200 gives "03280200".
    EXPECT_EQ(dlg.StartMoment(), "03280200");
    EXPECT_EQ(dlg.EndMoment(), "09280200");
}

// What a date picker shows, read left to right on the screen: each
// character placed by where the caret stands on either side of it.
QString ShownLeftToRight(QDateEdit* picker) {
    // The date edit's inner line edit holds the text; without one the result is empty.
    auto* edit = picker->findChild<QLineEdit*>();
    if (!edit) return {};
    const QString text = edit->text();
    std::vector<int> caret;
    // Records the caret's x for each of the size + 1 positions, so character i lies between
    // caret[i] and caret[i + 1].
    for (int i = 0; i <= text.size(); ++i) {
        edit->setCursorPosition(i);
        caret.push_back(edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().x());
    }
    std::vector<std::pair<int, QChar>> placed;
    for (int i = 0; i < text.size(); ++i)
        placed.emplace_back(std::min(caret[size_t(i)], caret[size_t(i) + 1]), text[i]);
    // Stable, so characters at the same x keep their order in the text.
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QString shown;
    for (const auto& [x, c] : placed) shown += c;
    return shown;
}

TEST(FrmDLSTWindow, PickersShowDayMonthYearFromTheLeft) {
    AppHome home;
    gui::FrmDLST dlg(2026);
    dlg.show();
    // Waits until the window is on screen, so caret rectangles come from a laid-out editor.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Each case sets a date and names the text expected from left to right; 9 January 2031 checks
    // zero-padded day and month and a two-digit year.
    struct Case {
        const char* picker;
        QDate date;
        const char* shown;
    } cases[] = {{"dStart", {2026, 3, 27}, "27/03/26"},
                 {"dEnd", {2026, 10, 25}, "25/10/26"},
                 {"dStart", {2031, 1, 9}, "09/01/31"}};
    for (const auto& k : cases) {
        auto* picker = Find<QDateEdit>(&dlg, k.picker);
        picker->setDate(k.date);
        EXPECT_EQ(ShownLeftToRight(picker), QString::fromLatin1(k.shown)) << k.picker;
    }
    // The window around them still reads right to left: caption, date, time.
    EXPECT_GT(Find<QLabel>(&dlg, "lblStart")->x(), Find<QDateEdit>(&dlg, "dStart")->x());
    EXPECT_GT(Find<QDateEdit>(&dlg, "dStart")->x(), Find<QLineEdit>(&dlg, "txtstime")->x());
}

TEST_F(ToolWindows, MoreOperationsMenuAndSummerTimeLoop) {
    const size_t a = fleet.Add("zk", Zk("TFT"));
    const size_t b = fleet.Add("zk", Zk("LCD"));
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    AddTerminal(1, "A", fleet.Address(a));
    AddTerminal(2, "B", fleet.Address(b));
    Start();

    // The menu's entries, in order; dismissing it does nothing.
    QStringList texts;
    std::vector<bool> enabled;
    // Reads each non-separator action's text and enabled flag, then closes the menu without
    // picking anything.
    OnNextModal([&](QWidget* m) {
        for (QAction* act : static_cast<QMenu*>(m)->actions()) {
            if (act->isSeparator()) continue;
            texts << act->text();
            enabled.push_back(act->isEnabled());
        }
        static_cast<QMenu*>(m)->close();
    });
    Find<QPushButton>(w.get(), "CMDmoreOp")->click();
    EXPECT_EQ(texts, (QStringList{U("עדכון שעון קיץ/חורף"), U("עדכון כניסה/יציאה אוטומטי"), U("עדכון תאריך/שעה")}));
    // Only the summer-time entry can be used; the other two are listed but disabled.
    EXPECT_EQ(enabled, (std::vector<bool>{true, false, false}));

    // Closed without OK: nothing is contacted, no icon changes.
    Check(0);
    OnNextModal([](QWidget* dlg) { static_cast<QDialog*>(dlg)->reject(); });
    // Command 1 opens frmDLST; rejected here, the run stops before any connection and the pane
    // stays empty.
    w->RunMoreOpCommand(1);
    EXPECT_TRUE(PaneMessages(w.get()).empty());
    EXPECT_EQ(DstStart(fleet.State(a)), "");

    // OK with other times: only the checked row is updated; every row's
    // icon went through "disconnect".
    OnNextModal([](QWidget* dlg) {
        Find<QDateEdit>(dlg, "dStart")->setDate(QDate(2026, 3, 27));
        Find<QDateEdit>(dlg, "dEnd")->setDate(QDate(2026, 10, 25));
        // Only the end time changes to 0300, so the end moment read back below differs from the
        // start's 0200.
        Find<QLineEdit>(dlg, "txtetime")->setText("0300");
        Find<QPushButton>(dlg, "cmdOK")->click();
    });
    w->RunMoreOpCommand(1);
    EXPECT_EQ(PaneMessages(w.get()), (std::vector<std::string>{"אנא המתן. מתחבר לשעון 'A'......",
                                                                "התחברות לשעון 'A' הצליחה",
                                                                "עדכון שעון קיץ/חורף בשעון 'A' הצליח"}));
    // A's icon ends on "ok"; B, not checked, is still on "disconnect" and its terminal holds no
    // summer time.
    EXPECT_EQ(Icon(0), "ok");
    EXPECT_EQ(Icon(1), "disconnect");
    EXPECT_EQ(fleet.State(a)["daylight_saving"]["start"], "03270200");
    // 25 October with 0300 gives "10250300", showing the edited end time went through.
    EXPECT_EQ(fleet.State(a)["daylight_saving"]["end"], "10250300");
    EXPECT_EQ(DstStart(fleet.State(b)), "");
}

TEST_F(ToolWindows, TechnicianButtonAsksThePasswordHidden) {
    const size_t t = fleet.Add("zk", Zk("TFT"));
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    Start();
    // Wrong passwords (one with a trailing blank) and a cancel open nothing.
    for (const char* typed : std::vector<const char*>{"4826 ", "1234", nullptr}) {
        QStringList opened;
        QTimer spy;
        // Answers the password box by its type and counts any other modal window as opened,
        // rejecting it so the click can return.
        QObject::connect(&spy, &QTimer::timeout, [&] {
            QWidget* m = QApplication::activeModalWidget();
            if (!m) return;
            if (auto* ask = qobject_cast<QInputDialog*>(m)) {
                EXPECT_EQ(ask->objectName(), "passwordBox");
                EXPECT_EQ(ask->windowTitle(), U("הכנס סיסמה"));
                EXPECT_EQ(ask->labelText(), U("סיסמת טכנאי"));
                EXPECT_EQ(ask->textEchoMode(), QLineEdit::Password);
                if (typed) {
                    ask->setTextValue(QString::fromUtf8(typed));
                    ask->accept();
                } else {
                    ask->reject();
                }
            } else {
                opened << m->objectName();
                static_cast<QDialog*>(m)->reject();
            }
        });
        spy.start(10);
        // Command1_Click returns after the box is answered; for these inputs no second window may
        // have appeared.
        w->Command1_Click();
        EXPECT_TRUE(opened.isEmpty()) << (typed ? typed : "cancel");
    }

    // The right one opens frmTechUpdate; a press sets the terminal up.
    QString info;
    // The second handler is registered from inside the first, before accept, so it catches the
    // next modal window, the one the accepted password opens.
    OnNextModal([&](QWidget* ask) {
        static_cast<QInputDialog*>(ask)->setTextValue("4826");
        static_cast<QInputDialog*>(ask)->accept();
        OnNextModal([&](QWidget* tech) {
            EXPECT_EQ(tech->objectName(), "frmTechUpdate");
            EXPECT_EQ(tech->windowTitle(), U("עדכון הגדרות שעון ראשוניות"));
            // txtIP opens on a fixed address, replaced with the simulator's before the update.
            EXPECT_EQ(Find<QLineEdit>(tech, "txtIP")->text(), "10.0.0.5");
            EXPECT_EQ(Find<QLabel>(tech, "Label1")->text(), U("כתובת IP"));
            EXPECT_EQ(Find<QPushButton>(tech, "cmdUpdate")->text(), U("עדכן"));
            Find<QLineEdit>(tech, "txtIP")->setText(QString::fromStdString(fleet.Address(t)));
            Find<QPushButton>(tech, "cmdUpdate")->click();
            info = Find<QLabel>(tech, "lblInfo")->text();
            // An address nobody answers: silence, the label keeps its text.
            Find<QLineEdit>(tech, "txtIP")->setText("127.0.0.1:9");
            Find<QPushButton>(tech, "cmdUpdate")->click();
            EXPECT_EQ(Find<QLabel>(tech, "lblInfo")->text(), info);
            static_cast<QDialog*>(tech)->accept();
        });
    });
    w->Command1_Click();
    EXPECT_EQ(info, U("עדכון הסתיים."));
    // Read back from the simulator after the window closed, these show the first update reached
    // the terminal.
    EXPECT_EQ(fleet.State(t)["shortcut_keys"]["6"]["label"], "יציאה");
    EXPECT_EQ(fleet.State(t)["params"]["34"], 7);
}

// Holds FrmProjects with the main window as parent; the dialog is never shown, so Shown tests
// isHidden, which reflects explicit hide calls, where isVisible would be false for every child.
struct ProjectsWindow {
    explicit ProjectsWindow(QWidget* parent) : dlg(parent) {}
    template <class T>
    T* Get(const char* name) { return Find<T>(&dlg, name); }
    bool Shown(const char* name) { return !Get<QWidget>(name)->isHidden(); }
    std::string Status() { return Get<QLabel>("lblStatus")->text().toStdString(); }
    gui::FrmProjects dlg;
};

TEST_F(ToolWindows, ProjectsWindowOnTft) {
    const size_t t = fleet.Add("zk", Zk("TFT"));
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    AddTerminal(1, "A", fleet.Address(t));
    Start();
    // The projects window is built only after TRconnect succeeds, and its changes later show up in
    // this simulated terminal's state.
    ASSERT_TRUE(TRconnect());
    ProjectsWindow p(w.get());
    EXPECT_EQ(p.dlg.objectName(), "frmProjects");
    EXPECT_EQ(p.dlg.windowTitle(), U("ניהול פרוייקטים"));
    EXPECT_EQ(p.Get<QLabel>("lblTitle")->text(), U("ניהול פרוייקטים בשעון"));
    EXPECT_EQ(p.Get<QLabel>("lbl1")->text(), U("קוד פרוייקט יכול להיות 1-99. מספר פרוייקט יכול להיות עד 9 ספרות"));
    // Neutral: only the three main buttons.
    for (const char* n : {"cmdShowProj", "cmdSetProj", "cmdDelProj", "lblTitle", "lblStatus"}) EXPECT_TRUE(p.Shown(n)) << n;
    for (const char* n : {"lblProjID", "txtProjID", "lblProjNum", "txtProjNum", "lbl1", "cmdProjUpdate",
                          "cmdDelProjUpdate", "cmdDelAllProj"})
        EXPECT_FALSE(p.Shown(n)) << n;

    // Nothing on the terminal yet.
    EXPECT_TRUE(CollectMessages([&] { p.Get<QPushButton>("cmdShowProj")->click(); }).empty());
    EXPECT_EQ(p.Status(), "לא נמצאו פרוייקטים בשעון");

    // Adding mode.
    p.Get<QPushButton>("cmdSetProj")->click();
    for (const char* n : {"lblProjID", "txtProjID", "lblProjNum", "txtProjNum", "lbl1", "cmdProjUpdate"})
        EXPECT_TRUE(p.Shown(n)) << n;
    EXPECT_FALSE(p.Shown("cmdDelAllProj"));
    // Codes that are empty, 0, negative, non-numeric or too long are refused and leave the fields
    // shown; 5, 100 and 99 are stored and hide them.
    struct Add {
        const char* code;
        const char* value;
        const char* status;
        bool stays;  // the fields stay shown
    } adds[] = {
        {"", "x", "קוד פרוייקט או שם פרוייקט חסרים", true},
        {"0", "x", "קוד פרוייקט שגוי", true},
        {"-3", "x", "קוד פרוייקט שגוי", true},
        {"99999", "x", "קוד פרוייקט שגוי", true},
        {"7a", "x", "קוד פרוייקט שגוי", true},
        {"5", "מחסן", "פרוייקט הוסף בהצלחה", false},
        {"100", "beyond the listing", "פרוייקט הוסף בהצלחה", false},
        {"99", "last listed", "פרוייקט הוסף בהצלחה", false},
    };
    for (const Add& a : adds) {
        // cmdSetProj is pressed again on each row because a success hides the fields.
        p.Get<QPushButton>("cmdSetProj")->click();
        p.Get<QLineEdit>("txtProjID")->setText(U(a.code));
        p.Get<QLineEdit>("txtProjNum")->setText(U(a.value));
        p.Get<QPushButton>("cmdProjUpdate")->click();
        EXPECT_EQ(p.Status(), a.status) << a.code;
        EXPECT_EQ(p.Shown("txtProjID"), a.stays) << a.code;
    }
    // A missing field empties both fields on a TFT terminal.
    p.Get<QPushButton>("cmdSetProj")->click();
    // With the name missing after code 5, the TFT window empties txtProjID rather than keeping the
    // code.
    p.Get<QLineEdit>("txtProjID")->setText("5");
    p.Get<QLineEdit>("txtProjNum")->setText("");
    p.Get<QPushButton>("cmdProjUpdate")->click();
    EXPECT_EQ(p.Get<QLineEdit>("txtProjID")->text(), "");

    // Listing: one box per code 1-99, in order; code 100 is not read.
    EXPECT_EQ(CollectMessages([&] { p.Get<QPushButton>("cmdShowProj")->click(); }),
              (std::vector<std::string>{"5,מחסן", "99,last listed"}));
    // The listing above asked codes 1 to 99 in order, one box per stored code as "code,name"; code
    // 100, though stored, never shows, and the status label is left empty.
    EXPECT_EQ(p.Status(), "");

    // Deleting mode.
    p.Get<QPushButton>("cmdDelProj")->click();
    // Deleting mode starts txtProjID at "0" and hides the name field.
    EXPECT_EQ(p.Get<QLineEdit>("txtProjID")->text(), "0");
    for (const char* n : {"lblProjID", "txtProjID", "cmdDelProjUpdate", "cmdDelAllProj"}) EXPECT_TRUE(p.Shown(n)) << n;
    EXPECT_FALSE(p.Shown("txtProjNum"));
    p.Get<QLineEdit>("txtProjID")->setText("5");
    p.Get<QPushButton>("cmdDelProjUpdate")->click();
    EXPECT_EQ(p.Status(), "פרוייקט נמחק בהצלחה");
    EXPECT_FALSE(p.Shown("txtProjID"));
    // Deleting code 5 a second time fails, as it is already gone, and "abc" is refused as a code.
    p.Get<QPushButton>("cmdDelProj")->click();
    p.Get<QLineEdit>("txtProjID")->setText("5");
    p.Get<QPushButton>("cmdDelProjUpdate")->click();
    EXPECT_EQ(p.Status(), "שגיאה במחיקת פרוייקט");
    p.Get<QPushButton>("cmdDelProj")->click();
    p.Get<QLineEdit>("txtProjID")->setText("abc");
    p.Get<QPushButton>("cmdDelProjUpdate")->click();
    EXPECT_EQ(p.Status(), "קוד פרוייקט שגוי");
    // Code 100 survives: deleting by code removed 5 only, and the listing's range does not limit
    // what is stored.
    EXPECT_EQ(fleet.State(t)["workcodes"], (json{{"99", "last listed"}, {"100", "beyond the listing"}}));

    // Delete all, at once.
    p.Get<QPushButton>("cmdDelProj")->click();
    // Delete-all needs no code: it empties the terminal's work codes at once and hides its own
    // button.
    p.Get<QPushButton>("cmdDelAllProj")->click();
    EXPECT_EQ(p.Status(), "כל הפרוייקטים נמחקו מהשעון");
    EXPECT_FALSE(p.Shown("cmdDelAllProj"));
    EXPECT_EQ(fleet.State(t)["workcodes"], json::object());
}

TEST_F(ToolWindows, ProjectsWindowOnLcd) {
    // LCD checks the input differently: code 100 is refused, and the project value must be a whole
    // number of at most nine digits.
    const size_t t = fleet.Add("zk", Zk("LCD"));
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    AddTerminal(1, "A", fleet.Address(t));
    Start();
    ASSERT_TRUE(TRconnect());
    ProjectsWindow p(w.get());
    struct Add {
        const char* code;
        const char* value;
        const char* status;
    } adds[] = {
        {"5", "", "קוד פרוייקט או מספר פרוייקט חסרים"},
        {"100", "1", "קוד פרוייקט שגוי"},
        {"5", "2147483648", "מספר פרוייקט שגוי: יש להקליד מספר שלם עד 9 ספרות"},
        {"5", "12ab", "מספר פרוייקט שגוי: יש להקליד מספר שלם עד 9 ספרות"},
        {"99", "123456789", "פרוייקט הוסף בהצלחה"},
    };
    // "2147483648" has ten digits and "12ab" is not a number, so both fail the value check; only
    // code 99 with nine digits is stored.
    for (const Add& a : adds) {
        p.Get<QPushButton>("cmdSetProj")->click();
        p.Get<QLineEdit>("txtProjID")->setText(U(a.code));
        p.Get<QLineEdit>("txtProjNum")->setText(U(a.value));
        p.Get<QPushButton>("cmdProjUpdate")->click();
        EXPECT_EQ(p.Status(), a.status) << a.code << " " << a.value;
    }
    EXPECT_EQ(fleet.State(t)["workcodes"], (json{{"99", "123456789"}}));
    // A missing field on "LCD" sets both fields to "0".
    p.Get<QPushButton>("cmdSetProj")->click();
    // With the value missing, LCD fills both fields with "0" instead of emptying them as TFT does.
    p.Get<QLineEdit>("txtProjNum")->setText("");
    p.Get<QPushButton>("cmdProjUpdate")->click();
    EXPECT_EQ(p.Get<QLineEdit>("txtProjID")->text(), "0");
    EXPECT_EQ(p.Get<QLineEdit>("txtProjNum")->text(), "0");
    EXPECT_EQ(CollectMessages([&] { p.Get<QPushButton>("cmdShowProj")->click(); }),
              std::vector<std::string>{"99,123456789"});
}

TEST_F(ToolWindows, BackupAndAbout) {
    // The one terminal points at an address nobody answers; backup and about need no connection.
    AddTerminal(1, "A", "127.0.0.1:9");
    Start();
    TempFolder target;
    gui::FrmBackUp backup(w.get());
    EXPECT_EQ(backup.objectName(), "frmBackUp");
    EXPECT_EQ(backup.windowTitle(), U("גיבוי בסיס נתונים"));
    EXPECT_EQ(Find<QPushButton>(&backup, "cmdsave")->text(), U("שמור"));
    EXPECT_EQ(Find<QPushButton>(&backup, "Command1")->text(), U("סגור"));
    // A real folder gets DB_BackUP.sqlite and one success box; a path that does not exist gives
    // one box whose text starts with the failure prefix.
    Find<QLineEdit>(&backup, "dirlist")->setText(QString::fromStdString(target.Path()));
    EXPECT_EQ(CollectMessages([&] { Find<QPushButton>(&backup, "cmdsave")->click(); }),
              std::vector<std::string>{"גיבוי בוצע בהצלחה"});
    EXPECT_TRUE(FileExists(target.File("DB_BackUP.sqlite")));
    Find<QLineEdit>(&backup, "dirlist")->setText(QString::fromStdString(target.File("missing")));
    const auto failed = CollectMessages([&] { Find<QPushButton>(&backup, "cmdsave")->click(); });
    ASSERT_EQ(failed.size(), 1u);
    // rfind with position 0 matches only at the very start, so this is a starts-with check.
    EXPECT_EQ(failed[0].rfind("הגיבוי נכשל: ", 0), 0u) << failed[0];

    gui::FrmAbout about(w.get());
    EXPECT_EQ(about.objectName(), "frmAbout");
    EXPECT_EQ(about.windowTitle(), U("אודות"));
    // Both the version label and the SDK label are built from VARNEL_VERSION, so they follow the
    // build's version.
    EXPECT_EQ(Find<QLabel>(&about, "Label1")->text(), QString::fromLatin1(VARNEL_VERSION));
    EXPECT_EQ(Find<QLabel>(&about, "lbl1")->text(), "Dravona");
    EXPECT_EQ(Find<QLabel>(&about, "lblPhysMaint")->text(), U("תקשורת שעוני נוכחות"));
    EXPECT_EQ(Find<QLabel>(&about, "lblSDKver")->text(),
              QString::fromLatin1("SDK Version = Varnel ZK client ") + QString::fromLatin1(VARNEL_VERSION));

    // Both open from their menu items.
    for (const char* item : {"mnuDB_Backup", "mnuHelp_About"}) {
        // Each menu action must open its window modally; the handler records the object name and
        // closes it.
        QString opened;
        OnNextModal([&](QWidget* dlg) {
            opened = dlg->objectName();
            static_cast<QDialog*>(dlg)->reject();
        });
        Find<QAction>(w.get(), item)->trigger();
        EXPECT_EQ(opened, item == std::string("mnuDB_Backup") ? "frmBackUp" : "frmAbout");
    }
}

TEST_F(ToolWindows, ProjectsOpenFromCommand9OfTheManagementWindow) {
    const size_t t = fleet.Add("zk", Zk("LCD"));
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    AddTerminal(1, "A", fleet.Address(t));
    Start();
    QString opened, parent, status;
    // Nested handlers: the first gets frmMngDevices from the configuration menu, the second the
    // projects window its command 9 opens, before the outer one rejects the management window.
    OnNextModal([&](QWidget* top) {
        auto* mng = qobject_cast<gui::FrmMngDevices*>(top);
        ASSERT_NE(mng, nullptr);
        OnNextModal([&](QWidget* dlg) {
            opened = dlg->objectName();
            parent = dlg->parentWidget() ? dlg->parentWidget()->objectName() : QString();
            // The session command 9 opened is the one the window works on.
            auto* p = static_cast<gui::FrmProjects*>(dlg);
            Find<QPushButton>(p, "cmdSetProj")->click();
            Find<QLineEdit>(p, "txtProjID")->setText("12");
            Find<QLineEdit>(p, "txtProjNum")->setText("4242");
            Find<QPushButton>(p, "cmdProjUpdate")->click();
            status = Find<QLabel>(p, "lblStatus")->text();
            static_cast<QDialog*>(dlg)->reject();
        });
        mng->RunCommand(9);
        // RunCommand(9) returns once the projects dialog was rejected, and only then is the
        // management window closed, letting trigger() return.
        mng->reject();
    });
    Find<QAction>(w.get(), "mnuTR_config")->trigger();
    EXPECT_EQ(opened, "frmProjects");
    EXPECT_EQ(parent, "frmMngDevices");
    EXPECT_EQ(status, U("פרוייקט הוסף בהצלחה"));
    // Code 12 with 4242 is stored on this simulated terminal, the one the main window's list
    // points at.
    EXPECT_EQ(fleet.State(t)["workcodes"], (json{{"12", "4242"}}));
}

}  // namespace

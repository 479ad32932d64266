// The main window's controls, menus and their enabled states.
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>

#include "frm_main.h"
#include "gui_fixture.h"
#include "support/temp_folder.h"

using namespace varnel;
using namespace varnel::test;
using varnel::gui::FrmMain;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

struct Control {
    const char* name;
    const char* caption;
    bool enabled;
};

// Every button with its caption, and whether it can be used before its
// window exists.
const Control kButtons[] = {
    {"cmdSelectAll", "בחר הכל", true},
    {"cmdSelectNone", "בטל בחירה", true},
    {"cmdDownloadRecords", "הורד נתונים", true},
    {"cmdClearStatus", "נקה סטטוס", true},
    {"CMDmoreOp", "פעולות נוספות", true},
    {"cmdEvents", "ארועי זמן אמת", true},
    {"Command2", "עובדים", true},
    {"Command1", "טכנאי", true},
};

struct MenuItem {
    const char* menu;
    const char* menuCaption;
    std::vector<Control> items;  // name "" = separator
};

const MenuItem kMenus[] = {
    {"mnuFile", "קובץ",
     {{"mnuFile_Download", "הורדת רשומות משעונים", true},
      {"mnuFile_USB", "טען קובץ USB", true},
      {"mnu_FileExport", "טען קובץ יצוא", true},
      {"", "", true},
      {"mnuFile_Exit", "יציאה", true}}},
    {"mnuTR", "ניהול שעונים",
     {{"mnuTR_Connect", "התחבר לשעון", true},
      {"mnuTR_disconnect", "התנתק מהשעון", true},
      {"", "", true},
      {"mnuTR_Comchk", "בדיקת תקשורת", true},
      {"mnuTR_setDT", "עדכן תאריך/שעה", true},
      {"mnuTR_config", "עדכון שעונים", true}}},
    {"mnuDB", "בסיס נתונים",
     {{"mnuDB_Backup", "גיבוי בסיס נתונים", true}, {"mnuDB_Restore", "שחזור בסיס נתונים", true}}},
    {"mnuHelp", "עזרה", {{"mnuHelp_Control", "תמיכה מרחוק", true}, {"mnuHelp_About", "אודות", true}}},
};

}  // namespace

TEST(MainWindow, HasCaptionControlsAndRightToLeftLayout) {
    AppHome home;
    FrmMain w;
    EXPECT_EQ(w.objectName(), "frmMain");
    EXPECT_EQ(w.windowTitle(), U("ניהול תקשורת שעונים"));
    EXPECT_EQ(w.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(Find<QLabel>(&w, "lblHead")->text(), U("תקשורת שעוני נוכחות"));
    EXPECT_FALSE(Find<QLabel>(&w, "Image1")->pixmap().isNull());
    ASSERT_NE(Find<QTreeView>(&w, "lvDevices"), nullptr);
    ASSERT_NE(Find<QPlainTextEdit>(&w, "txtStatus"), nullptr);
    for (const Control& c : kButtons) {
        SCOPED_TRACE(c.name);
        auto* b = Find<QPushButton>(&w, c.name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), U(c.caption));
        EXPECT_EQ(b->isEnabled(), c.enabled);
    }
    EXPECT_EQ(Find<QPushButton>(&w, "cmdDownloadRecords")->toolTip(), U("הורדת תנועות משעונים"));
    // One of the window's font families is installed and writes Hebrew.
    bool hebrew = false;
    for (const QString& family : w.font().families())
        hebrew = hebrew || QFontDatabase::writingSystems(family).contains(QFontDatabase::Hebrew);
    EXPECT_TRUE(hebrew);
}

TEST(MainWindow, MenusHaveEveryItemInOrderWithoutShortcuts) {
    AppHome home;
    FrmMain w;
    const QList<QAction*> top = w.menuBar()->actions();
    ASSERT_EQ(top.size(), static_cast<qsizetype>(std::size(kMenus)));
    for (size_t m = 0; m < std::size(kMenus); ++m) {
        const MenuItem& want = kMenus[m];
        SCOPED_TRACE(want.menu);
        QMenu* menu = top[static_cast<qsizetype>(m)]->menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), want.menu);
        EXPECT_EQ(menu->title(), U(want.menuCaption));
        const QList<QAction*> items = menu->actions();
        ASSERT_EQ(items.size(), static_cast<qsizetype>(want.items.size()));
        for (size_t i = 0; i < want.items.size(); ++i) {
            const Control& c = want.items[i];
            QAction* a = items[static_cast<qsizetype>(i)];
            if (*c.name == '\0') {
                EXPECT_TRUE(a->isSeparator());
                continue;
            }
            SCOPED_TRACE(c.name);
            EXPECT_EQ(a->objectName(), c.name);
            EXPECT_EQ(a->text(), U(c.caption));
            EXPECT_EQ(a->isEnabled(), c.enabled);
            EXPECT_TRUE(a->shortcut().isEmpty());
        }
    }
}

TEST(MainWindow, ItemsWithNoActionChangeNothing) {
    AppHome home;
    FrmMain w;
    w.show();
    for (const char* name : {"mnuTR_Comchk", "mnuDB_Restore", "mnuHelp_Control"}) {
        SCOPED_TRACE(name);
        QAction* a = Find<QAction>(&w, name);
        ASSERT_NE(a, nullptr);
        a->trigger();
        QApplication::processEvents();
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(PaneMessages(&w).empty());
        EXPECT_FALSE(FileExists(home.File("log.txt")));
    }
}

TEST(MainWindow, EnableMainControlsTouchesExactlyTheFiveControls) {
    AppHome home;
    FrmMain w;
    const char* const kFive[] = {"lvDevices", "cmdSelectAll", "cmdSelectNone", "cmdDownloadRecords",
                                 "cmdClearStatus"};
    const bool eventsButton = Find<QPushButton>(&w, "cmdEvents")->isEnabled();
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        w.EnableMainControls(enabled);
        for (const char* name : kFive) EXPECT_EQ(Find<QWidget>(&w, name)->isEnabled(), enabled) << name;
        // The menus and the other buttons keep their own state.
        EXPECT_TRUE(w.menuBar()->isEnabled());
        EXPECT_TRUE(Find<QAction>(&w, "mnuFile_Download")->isEnabled());
        EXPECT_EQ(Find<QPushButton>(&w, "cmdEvents")->isEnabled(), eventsButton);
    }
}

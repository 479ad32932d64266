// frmEvents against varnel-sim over loopback: its own connection, lines
// newest first while the window stays usable, the enrollment panel and two
// fingers enrolled one after the other. Widgets by objectName.
#include <QComboBox>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/command_line.h"
#include "frm_events.h"
#include "frm_main.h"
#include "gui_fixture.h"
#include "people/live_events.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

using namespace varnel;
using namespace varnel::test;
using nlohmann::json;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

class EventsWindow : public ::testing::Test {
protected:
    void Open(const json& enroll) {
        SetCommandLine("");
        WriteFile(home.File("config.ini"), "[Config]\r\nFileFormat=KORVAN\r\nFileName=Records.dat\r\n");
        json state = {{"kind", "TFT"}, {"punches", json::array()}, {"enroll", enroll}};
        fleet.Add("zk", state);
        ASSERT_TRUE(fleet.Start()) << fleet.error;
        TerminalSpec t;
        t.name = "כניסה";
        t.ip = fleet.Address(0);
        AddTerminalRow(home.Path(), t);
        main = std::make_unique<gui::FrmMain>();
        ASSERT_EQ(main->Startup(), gui::FrmMain::StartResult::WaitForOperator);
        win = std::make_unique<gui::FrmEvents>(main.get());
        win->show();
    }
    void TearDown() override {
        win.reset();
        main.reset();
        fleet.Stop();
    }
    template <class T>
    T* W(const char* name) {
        return Find<T>(win.get(), name);
    }
    QStringList Lines() { return W<QPlainTextEdit>("txtEvent")->toPlainText().split('\n', Qt::SkipEmptyParts); }

    AppHome home;
    SimFleet fleet{home.Path()};
    std::unique_ptr<gui::FrmMain> main;
    std::unique_ptr<gui::FrmEvents> win;
};

TEST_F(EventsWindow, EnrollsTwoFingersNewestLineOnTop) {
    Open({{"delay_ms", 100}});
    EXPECT_EQ(win->windowTitle(), U("ארועי זמן אמת"));
    EXPECT_EQ(W<QLabel>("Label1")->text(), U("ארוע אחרון:"));
    EXPECT_FALSE(W<QLineEdit>("txtEmpNum")->isVisible());
    EXPECT_FALSE(W<QPushButton>("cmdEnroll")->isVisible());

    W<QPushButton>("Command1")->click();
    EXPECT_TRUE(W<QPushButton>("cmdEnroll")->isVisible());
    EXPECT_EQ(W<QComboBox>("cmbPrivilege")->currentText(), U("משתמש"));
    EXPECT_EQ(W<QComboBox>("cmbPrivilege")->count(), 2);
    EXPECT_EQ(W<QLineEdit>("txtEmpNum")->toolTip(), U("מספר העובד בשעון"));
    EXPECT_EQ(W<QLineEdit>("txtFPcount")->toolTip(), U("כמות האצבעות שיש להטמיע לעובד"));
    EXPECT_FALSE(W<QPushButton>("cmdEnroll")->isEnabled());
    W<QLineEdit>("txtEmpNum")->setText("55");
    QTest::qWait(120);
    EXPECT_FALSE(W<QPushButton>("cmdEnroll")->isEnabled());
    W<QLineEdit>("txtEmpName")->setText("Noa");
    W<QLineEdit>("txtFPcount")->setText("2");
    QTRY_VERIFY(W<QPushButton>("cmdEnroll")->isEnabled());
    W<QComboBox>("cmbPrivilege")->setCurrentIndex(1);
    W<QPushButton>("cmdEnroll")->click();
    EXPECT_FALSE(W<QPushButton>("cmdEnroll")->isVisible());

    const QString last = U("רישום טביעת אצבע חדשה: מספר עובד: 55 , מס. טביעת אצבע: 1 , תוצאה: 0 , גודל תבנית: 1024");
    QTRY_VERIFY_WITH_TIMEOUT(!Lines().isEmpty() && Lines().first() == last, 20000);
    const QStringList lines = Lines();
    const QString first = U("רישום טביעת אצבע חדשה: מספר עובד: 55 , מס. טביעת אצבע: 0 , תוצאה: 0 , גודל תבנית: 1024");
    const QString started = U("התחלת רישום . אנא העבר את האצבע 3 פעמים");
    // Newest first: finger 1's result above its start, above finger 0's result, above finger 0's start.
    EXPECT_LT(lines.indexOf(last), lines.indexOf(started));
    EXPECT_LT(lines.indexOf(started), lines.indexOf(first));
    EXPECT_LT(lines.indexOf(first), lines.lastIndexOf(started));
    const json s = fleet.State(0);
    ASSERT_EQ(s["users"].size(), 1u);
    EXPECT_EQ(s["users"][0]["user"], "55");
    EXPECT_EQ(s["users"][0]["privilege"], 3);
    EXPECT_EQ(s["users"][0]["fingers"], json::array({0, 1}));

    W<QPushButton>("cmdClearEvents")->click();
    EXPECT_TRUE(W<QPlainTextEdit>("txtEvent")->toPlainText().isEmpty());
}

TEST_F(EventsWindow, AResultThatNeverComesIsSaidAfterTheBoundedWait) {
    WriteFile(home.File("config.ini"), "");
    Open({{"delay_ms", 100}, {"results", json::array({-1})}});
    WriteFile(home.File("config.ini"), "[Config]\r\nEnrollWaitSeconds=1\r\n");
    W<QPushButton>("Command1")->click();
    W<QLineEdit>("txtEmpNum")->setText("8");
    W<QLineEdit>("txtFPcount")->setText("2");
    QTRY_VERIFY(W<QPushButton>("cmdEnroll")->isEnabled());
    W<QPushButton>("cmdEnroll")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!Lines().isEmpty() &&
                                 Lines().first() == U("לא התקבלה תוצאה לאצבע 0 תוך 1 שניות; ההטמעה הופסקה"),
                             20000);
    EXPECT_EQ(Lines().count(U("התחלת רישום . אנא העבר את האצבע 3 פעמים")), 1);
}

TEST_F(EventsWindow, TheMainWindowOpensItModally) {
    Open(json::object());
    win.reset();
    bool seen = false;
    OnNextModal([&](QWidget* w) {
        seen = w->objectName() == "frmEvents";
        w->close();
    });
    Find<QPushButton>(main.get(), "cmdEvents")->click();
    EXPECT_TRUE(seen);
}

}  // namespace

// The rightmost column of ink in `image` between rows `top` and `bottom`,
// -1 when there is none: where a line of text really ends on the screen.
static int RightmostInk(const QImage& image, int top, int bottom) {
    const QRgb paper = image.pixel(image.width() - 1, std::max(top, 0));
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = std::max(top, 0); y < std::min(bottom, image.height()); ++y)
            if (qGray(image.pixel(x, y)) < qGray(paper) - 80) return x;
    return -1;
}

TEST_F(EventsWindow, EveryKindOfLineEndsAtTheRightEdge) {
    Open(json::object());
    // Lines that end in a word, a number and a blank.
    zk::ZkEvent card, unknown, known, punch;
    card.kind = zk::ZkEvent::Kind::kCard;
    card.card = 5503;
    unknown.kind = zk::ZkEvent::Kind::kVerify;
    unknown.userId = -1;
    known.kind = zk::ZkEvent::Kind::kVerify;
    known.userId = 12;
    punch.kind = zk::ZkEvent::Kind::kAttendance;
    punch.enrollment = "1004";
    punch.year = 2026, punch.month = 3, punch.day = 5, punch.hour = 8, punch.minute = 7, punch.second = 9;
    W<QPushButton>("cmdClearEvents")->click();
    for (const auto* e : {&punch, &card, &unknown, &known})
        win->AddLine(QString::fromStdString(EventLine(*e)));
    QApplication::processEvents();
    auto* pane = W<QPlainTextEdit>("txtEvent");
    const QImage shot = pane->viewport()->grab().toImage();
    std::vector<int> ends;
    QTextCursor c(pane->document());
    for (int line = 0; line < 4; ++line) {
        const QRect r = pane->cursorRect(c);
        ends.push_back(RightmostInk(shot, r.top(), r.bottom()));
        c.movePosition(QTextCursor::NextBlock);
    }
    ASSERT_EQ(ends.size(), 4u);
    for (int line = 0; line < 4; ++line) {
        EXPECT_GT(ends[size_t(line)], shot.width() * 3 / 4) << line;
        EXPECT_NEAR(ends[size_t(line)], ends[0], 2) << "line " << line << " "
                                                   << pane->document()->findBlockByNumber(line).text().toStdString();
    }
}

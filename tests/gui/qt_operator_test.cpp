// The desktop operator: the status pane and the dialogs.
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <stdexcept>

#include "app/activity_log.h"
#include "app/operator.h"
#include "frm_main.h"
#include "gui_fixture.h"
#include "off_ui_thread.h"
#include "support/temp_folder.h"

using namespace varnel;
using namespace varnel::test;
using varnel::gui::FrmMain;

TEST(StatusPane, LinesGoToPaneAndLogAndClearingEmptiesOnlyThePane) {
    AppHome home;
    FrmMain w;
    w.show();
    ShowStatus("שורה ראשונה");
    ShowStatus("שורה ראשונה");  // same second: both kept, in order
    ShowStatus("");
    EXPECT_EQ(PaneMessages(&w), (std::vector<std::string>{"שורה ראשונה", "שורה ראשונה", ""}));
    auto* pane = Find<QPlainTextEdit>(&w, "txtStatus");
    const std::string text = pane->toPlainText().toStdString();
    EXPECT_EQ(text.substr(2, 1), ":");  // "HH:mm:ss: message"
    EXPECT_EQ(text.substr(8, 2), ": ");

    QTest::mouseClick(Find<QPushButton>(&w, "cmdClearStatus"), Qt::LeftButton);
    EXPECT_TRUE(pane->toPlainText().isEmpty());
    ShowStatus("אחרי ניקוי");
    EXPECT_EQ(PaneMessages(&w), std::vector<std::string>{"אחרי ניקוי"});
    EXPECT_EQ(LogMessages(home.Path()),
              (std::vector<std::string>{"שורה ראשונה", "שורה ראשונה", "", "אחרי ניקוי"}));
}

TEST(StatusPane, StaysScrolledToItsLastLine) {
    AppHome home;
    FrmMain w;
    w.show();
    auto* pane = Find<QPlainTextEdit>(&w, "txtStatus");
    for (int i = 0; i < 200; ++i) ShowStatus("line " + std::to_string(i));
    QApplication::processEvents();
    QScrollBar* bar = pane->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // A user scrolling up is brought back by the next line.
    bar->setValue(0);
    ShowStatus("newest");
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Where the line's text ends on the right, and which logical position the
// rightmost glyph of the line belongs to.
struct RightEnd {
    double gap;    // from the text's right end to the line's right edge
    int position;  // logical position at the text's right end
    Qt::LayoutDirection direction;
};

RightEnd RightEndOf(const QTextBlock& block) {
    const QTextLine line = block.layout()->lineAt(0);
    const QRectF text = line.naturalTextRect();
    return {line.rect().right() - text.right(), line.xToCursor(text.right() - 2), block.textDirection()};
}

TEST(StatusPane, LinesReadFromTheRightEdgeTimeOfDayFirst) {
    AppHome home;
    FrmMain w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto* pane = Find<QPlainTextEdit>(&w, "txtStatus");
    // Hebrew, English (which alone would read left to right) and a short line.
    ShowStatus("התחברות לשעון 'מחסן' הצליחה");
    ShowStatus("Connected to 127.0.0.5");
    ShowStatus("ok");
    QApplication::processEvents();
    pane->viewport()->grab();  // lays the lines out as painting does
    int lines = 0;
    for (QTextBlock block = pane->document()->firstBlock(); block.isValid(); block = block.next()) {
        if (block.text().isEmpty()) continue;
        ++lines;
        const RightEnd end = RightEndOf(block);
        EXPECT_EQ(end.direction, Qt::RightToLeft) << block.text().toStdString();
        // The line hugs the pane's right edge...
        EXPECT_LT(end.gap, 2.0) << block.text().toStdString();
        // ...with its time of day "HH:mm:ss" there (positions 0 to 8).
        EXPECT_LE(end.position, 8) << block.text().toStdString();
    }
    EXPECT_EQ(lines, 3);
    // Clearing the pane keeps the reading order for what comes next.
    TheOperator().ClearStatus();
    ShowStatus("after clearing");
    QApplication::processEvents();
    pane->viewport()->grab();
    const RightEnd end = RightEndOf(pane->document()->firstBlock());
    EXPECT_EQ(end.direction, Qt::RightToLeft);
    EXPECT_LT(end.gap, 2.0);
    EXPECT_LE(end.position, 8);
}

TEST(Dialogs, MessageBoxesAreModalWithTitleAndReadingOrder) {
    AppHome home;
    FrmMain w;
    w.show();
    struct Seen {
        QString title, text;
        Qt::LayoutDirection direction;
        bool modal;
    } seen{};
    auto record = [&seen](QWidget* top) {
        auto* mb = qobject_cast<QMessageBox*>(top);
        ASSERT_NE(mb, nullptr);
        seen = {mb->windowTitle(), mb->text(), mb->layoutDirection(), mb->isModal()};
        mb->button(mb->buttons().size() == 1 ? QMessageBox::Ok : QMessageBox::Yes)->click();
    };

    OnNextModal(record);
    TheOperator().Message({"שגיאה", "התראת רשומות", MessageIcon::None, true});
    EXPECT_EQ(seen.title, QString::fromUtf8("התראת רשומות"));
    EXPECT_EQ(seen.text, QString::fromUtf8("שגיאה"));
    EXPECT_EQ(seen.direction, Qt::RightToLeft);
    EXPECT_TRUE(seen.modal);

    OnNextModal(record);
    TheOperator().Message(MessageBoxSpec{"plain"});
    EXPECT_EQ(seen.title, QString::fromUtf8(kProgramTitle));
    EXPECT_EQ(seen.direction, Qt::LeftToRight);

    OnNextModal(record);
    EXPECT_TRUE(TheOperator().AskYesNo({"?", "Q", MessageIcon::Question, true}));
    OnNextModal([](QWidget* top) {
        auto* mb = qobject_cast<QMessageBox*>(top);
        ASSERT_NE(mb, nullptr);
        mb->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(TheOperator().AskYesNo({"?", "Q", MessageIcon::Question, true}));
}

TEST(Dialogs, InputBoxReturnsTextOrNothingWhenCancelled) {
    AppHome home;
    FrmMain w;
    w.show();
    OnNextModal([](QWidget* top) {
        auto* dlg = qobject_cast<QDialog*>(top);
        ASSERT_NE(dlg, nullptr);
        auto* edit = dlg->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), QStringLiteral("5"));
        edit->setText(QStringLiteral("17"));
        dlg->accept();
    });
    EXPECT_EQ(TheOperator().Input("מספר", "", "5"), std::optional<std::string>("17"));
    OnNextModal([](QWidget* top) { qobject_cast<QDialog*>(top)->reject(); });
    EXPECT_EQ(TheOperator().Input("מספר", "", "5"), std::nullopt);
}

// A terminal operation on its own thread talks to the same operator: its
// lines and progress reach the window in the order they were made, and its
// questions are asked on the window's thread while it waits for the answer.
TEST(OperatorFromAnotherThread, LinesKeepTheirOrderAndQuestionsWaitForTheirAnswers) {
    AppHome home;
    FrmMain w;
    w.show();
    const Qt::HANDLE windowThread = QThread::currentThreadId();
    std::vector<Qt::HANDLE> askedOn;
    OnNextModal([&](QWidget* top) {
        askedOn.push_back(QThread::currentThreadId());
        qobject_cast<QMessageBox*>(top)->button(QMessageBox::Yes)->click();
        OnNextModal([&](QWidget* next) {
            askedOn.push_back(QThread::currentThreadId());
            auto* dlg = qobject_cast<QDialog*>(next);
            ASSERT_NE(dlg, nullptr);
            dlg->findChild<QLineEdit*>()->setText(QStringLiteral("42"));
            dlg->accept();
        });
    });

    bool yes = false;
    std::optional<std::string> typed;
    Qt::HANDLE ranOn = nullptr;
    gui::RunOffUiThread([&] {
        ranOn = QThread::currentThreadId();
        for (int i = 0; i < 100; ++i) ShowStatus("שורה " + std::to_string(i));
        yes = TheOperator().AskYesNo({"להמשיך?", "Q", MessageIcon::Question, true});
        typed = TheOperator().Input("מספר", "", "5");
        TheOperator().Yield();
        TheOperator().Progress(2, 3, 10);
        ShowStatus("אחרון");
    });

    EXPECT_NE(ranOn, windowThread);
    EXPECT_TRUE(yes);
    EXPECT_EQ(typed, std::optional<std::string>("42"));
    EXPECT_EQ(askedOn, (std::vector<Qt::HANDLE>{windowThread, windowThread}));
    // Every line is in the pane, in order, once the call has returned.
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) expected.push_back("שורה " + std::to_string(i));
    expected.push_back("אחרון");
    EXPECT_EQ(PaneMessages(&w), expected);
    EXPECT_EQ(LogMessages(home.Path()), expected);
    EXPECT_EQ(Find<QLabel>(&w, "lblProgress")->text(), QString::fromUtf8("שעון 2 מתוך 3, 10 רשומות"));
}

TEST(OperatorFromAnotherThread, AFailureOfTheOperationIsRethrownToTheCaller) {
    AppHome home;
    FrmMain w;
    EXPECT_THROW(gui::RunOffUiThread([] { throw std::runtime_error("lost"); }), std::runtime_error);
}

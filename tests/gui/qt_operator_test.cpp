// The desktop operator: the status pane and the dialogs.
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

#include "app/activity_log.h"
#include "app/operator.h"
#include "frm_main.h"
#include "gui_fixture.h"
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

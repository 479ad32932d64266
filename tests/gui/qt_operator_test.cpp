// The desktop operator: the status pane and the dialogs.
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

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

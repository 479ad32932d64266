// The main window's tool commands: "פעולות נוספות" with summer time, the
// projects window, the technician's button, the database backup and About.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDate>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "core_bridge.h"
#include "core_bridge_tools.h"
#include "frm_about.h"
#include "frm_backup.h"
#include "frm_dlst.h"
#include "frm_main.h"
#include "frm_projects.h"
#include "frm_tech_update.h"

namespace varnel::gui {

void FrmMain::ConnectToolControls() {
    connect(cmdMoreOp_, &QPushButton::clicked, this, &FrmMain::CMDmoreOp_Click);
    connect(command1_, &QPushButton::clicked, this, &FrmMain::Command1_Click);
    if (auto* backup = menuBar()->findChild<QAction*>(QStringLiteral("mnuDB_Backup")))
        connect(backup, &QAction::triggered, this, &FrmMain::mnuDB_Backup_Click);
    if (auto* about = menuBar()->findChild<QAction*>(QStringLiteral("mnuHelp_About")))
        connect(about, &QAction::triggered, this, &FrmMain::mnuHelp_About_Click);
}

// A click is the left button released over the button.
void FrmMain::CMDmoreOp_Click() {
    if (IsBusy()) return;
    ShowMoreOpMenu(QCursor::pos());
}

void FrmMain::ShowMoreOpMenu(const QPoint& globalPos) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("moreOpMenu"));
    auto add = [&](const char* text, int id) {
        QAction* a = menu.addAction(QString::fromUtf8(text));
        a->setData(id);
        return a;
    };
    add("עדכון שעון קיץ/חורף", 1);
    // Offered, with nothing behind them: the IN/OUT schedule goes out with
    // the technician's set-up, the date and time from the main menu.
    add("עדכון כניסה/יציאה אוטומטי", 3)->setEnabled(false);
    add("עדכון תאריך/שעה", 5)->setEnabled(false);
    QAction* chosen = menu.exec(globalPos);
    RunMoreOpCommand(chosen ? chosen->data().toInt() : 0);
}

void FrmMain::RunMoreOpCommand(int id) {
    if (IsBusy()) return;
    if (id == 1) {
        FrmDLST dlg(QDate::currentDate().year(), this);
        dlg.exec();
        if (!dlg.Confirmed()) return;
        const std::string start = dlg.StartMoment(), end = dlg.EndMoment();
        RunOperation([&] { bridge::DaylightUpdate(start, end); });
    }
}

void FrmMain::OpenProjectsWindow() {
    // Over the management window that asked for it, when there is one.
    QWidget* over = QApplication::activeModalWidget();
    FrmProjects projects(over ? over : this);
    projects.exec();
}

void FrmMain::Command1_Click() {
    if (IsBusy()) return;
    QInputDialog ask(this);
    ask.setObjectName(QStringLiteral("passwordBox"));
    ask.setWindowTitle(QString::fromUtf8("הכנס סיסמה"));
    ask.setLabelText(QString::fromUtf8("סיסמת טכנאי"));
    ask.setTextEchoMode(QLineEdit::Password);
    ask.setTextValue(QString());
    ask.setLayoutDirection(Qt::RightToLeft);
    if (ask.exec() != QDialog::Accepted) return;
    // A wrong password opens nothing, without a word.
    if (!bridge::TechnicianPasswordOk(ask.textValue().toStdString())) return;
    FrmTechUpdate tech(this);
    tech.exec();
}

void FrmMain::mnuDB_Backup_Click() {
    if (IsBusy()) return;
    FrmBackUp backup(this);
    backup.exec();
}

void FrmMain::mnuHelp_About_Click() {
    FrmAbout about(this);
    about.exec();
}

}  // namespace varnel::gui

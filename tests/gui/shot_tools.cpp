// The tool windows: summer time, the technician's set-up after a press, the
// projects window on the simulated "TFT" terminal, the backup and About.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core_bridge.h"
#include "frm_about.h"
#include "frm_backup.h"
#include "frm_dlst.h"
#include "frm_main.h"
#include "frm_projects.h"
#include "frm_tech_update.h"
#include "screenshot_registry.h"
#include "support/sim_fleet.h"

namespace varnel::test {
namespace {

template <class W>
W* Show(W* w) {
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    return w;
}

QWidget* OpenDlst(ShotScene& s) { return Show(new gui::FrmDLST(2026, s.main)); }

QWidget* OpenTech(ShotScene& s) {
    auto* w = Show(new gui::FrmTechUpdate(s.main));
    w->findChild<QLineEdit*>(QStringLiteral("txtIP"))->setText(QString::fromStdString(s.fleet->Address(s.tft)));
    w->cmdUpdate_Click();
    return w;
}

QWidget* OpenProjects(ShotScene& s) {
    // The first row (the "TFT" terminal) is the current terminal.
    gui::bridge::TRconnect();
    auto* w = Show(new gui::FrmProjects(s.main));
    w->cmdSetProj_Click();
    w->findChild<QLineEdit*>(QStringLiteral("txtProjID"))->setText(QStringLiteral("12"));
    w->findChild<QLineEdit*>(QStringLiteral("txtProjNum"))->setText(QString::fromUtf8("בניין צפוני"));
    w->cmdProjUpdate_Click();
    w->cmdSetProj_Click();
    return w;
}

QWidget* OpenBackup(ShotScene& s) {
    auto* w = Show(new gui::FrmBackUp(s.main));
    w->findChild<QLineEdit*>(QStringLiteral("dirlist"))->setText(QString::fromStdString(s.home + "backup"));
    return w;
}

QWidget* OpenAbout(ShotScene& s) { return Show(new gui::FrmAbout(s.main)); }

const RegisterShot dlst{"dlst", "summer time (עדכון שעון קיץ/חורף)", OpenDlst};
const RegisterShot tech{"techupdate", "the technician's set-up after a press on a simulated terminal", OpenTech};
const RegisterShot projects{"projects", "project codes on the simulated TFT terminal, one just added", OpenProjects};
const RegisterShot backup{"backup", "database backup (גיבוי בסיס נתונים)", OpenBackup};
const RegisterShot about{"about", "About (אודות)", OpenAbout};

}  // namespace
}  // namespace varnel::test

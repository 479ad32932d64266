#include "frm_backup.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "app/operator.h"
#include "core_bridge_tools.h"

namespace varnel::gui {

FrmBackUp::FrmBackUp(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmBackUp"));
    setWindowTitle(QString::fromUtf8("גיבוי בסיס נתונים"));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);
    auto* grid = new QGridLayout(this);
    auto* label = new QLabel(QString::fromUtf8("ספריה"), this);
    label->setObjectName(QStringLiteral("lblDir"));
    // One folder chooser stands for the drive and folder lists: the path
    // can be typed or picked.
    dirlist_ = new QLineEdit(QDir::homePath(), this);
    dirlist_->setObjectName(QStringLiteral("dirlist"));
    dirlist_->setLayoutDirection(Qt::LeftToRight);
    dirlist_->setMinimumWidth(340);
    cmdBrowse_ = new QPushButton(QString::fromUtf8("בחר ספריה..."), this);
    cmdBrowse_->setObjectName(QStringLiteral("cmdBrowse"));
    grid->addWidget(label, 0, 0);
    grid->addWidget(dirlist_, 0, 1);
    grid->addWidget(cmdBrowse_, 0, 2);
    auto* buttons = new QHBoxLayout;
    cmdsave_ = new QPushButton(QString::fromUtf8("שמור"), this);
    cmdsave_->setObjectName(QStringLiteral("cmdsave"));
    command1_ = new QPushButton(QString::fromUtf8("סגור"), this);
    command1_->setObjectName(QStringLiteral("Command1"));
    buttons->addStretch(1);
    buttons->addWidget(cmdsave_);
    buttons->addWidget(command1_);
    grid->addLayout(buttons, 1, 0, 1, 3);
    connect(cmdBrowse_, &QPushButton::clicked, this, &FrmBackUp::cmdBrowse_Click);
    connect(cmdsave_, &QPushButton::clicked, this, &FrmBackUp::cmdsave_Click);
    connect(command1_, &QPushButton::clicked, this, &QDialog::reject);
}

void FrmBackUp::cmdBrowse_Click() {
    const QString chosen = QFileDialog::getExistingDirectory(this, windowTitle(), dirlist_->text());
    if (!chosen.isEmpty()) dirlist_->setText(chosen);
}

void FrmBackUp::cmdsave_Click() {
    bool ok = false;
    const std::string text = bridge::BackupInto(dirlist_->text().toStdString(), ok);
    QMessageBox mb(ok ? QMessageBox::Information : QMessageBox::Critical, QString::fromUtf8(kProgramTitle),
                   QString::fromStdString(text), QMessageBox::Ok, this);
    mb.setObjectName(QStringLiteral("messageBox"));
    mb.setLayoutDirection(Qt::RightToLeft);
    mb.exec();
}

}  // namespace varnel::gui

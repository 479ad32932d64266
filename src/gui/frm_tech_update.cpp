#include "frm_tech_update.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core_bridge_tools.h"
#include "terminal_runner.h"

namespace varnel::gui {

FrmTechUpdate::FrmTechUpdate(QWidget* parent)
    : QDialog(parent), link_(std::make_unique<bridge::TechnicianLink>()) {
    setObjectName(QStringLiteral("frmTechUpdate"));
    setWindowTitle(QString::fromUtf8("עדכון הגדרות שעון ראשוניות"));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);
    auto* grid = new QGridLayout(this);
    auto* label1 = new QLabel(QString::fromUtf8("כתובת IP"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    txtIP_ = new QLineEdit(QString::fromLatin1(bridge::TechnicianDefaultIp()), this);
    txtIP_->setObjectName(QStringLiteral("txtIP"));
    txtIP_->setLayoutDirection(Qt::LeftToRight);
    cmdUpdate_ = new QPushButton(QString::fromUtf8("עדכן"), this);
    cmdUpdate_->setObjectName(QStringLiteral("cmdUpdate"));
    lblInfo_ = new QLabel(this);
    lblInfo_->setObjectName(QStringLiteral("lblInfo"));
    lblInfo_->setMinimumWidth(320);
    lblInfo_->setWordWrap(true);
    grid->addWidget(label1, 0, 0);
    grid->addWidget(txtIP_, 0, 1);
    grid->addWidget(cmdUpdate_, 1, 0, 1, 2);
    grid->addWidget(lblInfo_, 2, 0, 1, 2);
    connect(cmdUpdate_, &QPushButton::clicked, this, &FrmTechUpdate::cmdUpdate_Click);
    runner_ = new TerminalRunner(this, {txtIP_, cmdUpdate_});
}

bool FrmTechUpdate::Busy() const { return runner_->Busy(); }

FrmTechUpdate::~FrmTechUpdate() = default;

void FrmTechUpdate::cmdUpdate_Click() {
    if (Busy()) return;
    // Each step's text is shown as it is sent, from the runner's thread.
    runner_->Run([this, ip = txtIP_->text().trimmed().toStdString()] {
        link_->Update(ip, [this](const std::string& text) {
            QMetaObject::invokeMethod(
                lblInfo_, [label = lblInfo_, t = QString::fromStdString(text)] { label->setText(t); },
                Qt::QueuedConnection);
        });
    });
}

void FrmTechUpdate::done(int r) {
    if (Busy()) return;
    runner_->Run([this] { link_->Disconnect(); });
    QDialog::done(r);
}

}  // namespace varnel::gui

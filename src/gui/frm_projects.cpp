#include "frm_projects.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/operator.h"
#include "core_bridge_tools.h"
#include "named_widgets.h"
#include "terminal_runner.h"

namespace varnel::gui {

namespace {

QLineEdit* Field(const char* name, QWidget* parent) {
    auto* f = new QLineEdit(parent);
    f->setObjectName(QLatin1String(name));
    return f;
}

}  // namespace

FrmProjects::FrmProjects(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmProjects"));
    setWindowTitle(QString::fromUtf8("ניהול פרוייקטים"));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    lblTitle_ = Label("lblTitle", "ניהול פרוייקטים בשעון", this);
    QFont tf = lblTitle_->font();
    tf.setBold(true);
    tf.setPointSizeF(tf.pointSizeF() * 1.4);
    lblTitle_->setFont(tf);
    outer->addWidget(lblTitle_);

    auto* main = new QHBoxLayout;
    cmdShowProj_ = Button("cmdShowProj", "הצגת פרוייקטים", this);
    cmdSetProj_ = Button("cmdSetProj", "הוספת פרוייקט", this);
    cmdDelProj_ = Button("cmdDelProj", "מחיקת פרוייקט", this);
    for (QPushButton* b : {cmdShowProj_, cmdSetProj_, cmdDelProj_}) main->addWidget(b);
    outer->addLayout(main);

    auto* grid = new QGridLayout;
    lblProjID_ = Label("lblProjID", "קוד פרוייקט:", this);
    txtProjID_ = Field("txtProjID", this);
    lblProjNum_ = Label("lblProjNum", "מספר פרוייקט:", this);
    txtProjNum_ = Field("txtProjNum", this);
    lbl1_ = Label("lbl1", bridge::ProjectsHint(), this);
    lbl1_->setWordWrap(true);
    grid->addWidget(lblProjID_, 0, 0);
    grid->addWidget(txtProjID_, 0, 1);
    grid->addWidget(lblProjNum_, 1, 0);
    grid->addWidget(txtProjNum_, 1, 1);
    grid->addWidget(lbl1_, 2, 0, 1, 2);
    outer->addLayout(grid);

    auto* confirm = new QHBoxLayout;
    cmdProjUpdate_ = Button("cmdProjUpdate", "הוסף", this);
    cmdDelProjUpdate_ = Button("cmdDelProjUpdate", "מחק", this);
    cmdDelAllProj_ = Button("cmdDelAllProj", "מחיקת כל הפרוייקטים", this);
    for (QPushButton* b : {cmdProjUpdate_, cmdDelProjUpdate_, cmdDelAllProj_}) confirm->addWidget(b);
    outer->addLayout(confirm);

    lblStatus_ = Label("lblStatus", "", this);
    lblStatus_->setWordWrap(true);
    lblStatus_->setMinimumHeight(lblStatus_->fontMetrics().height() * 2);
    outer->addWidget(lblStatus_);
    outer->addStretch(1);
    HideInputs();
    setMinimumWidth(460);

    runner_ = new TerminalRunner(this, {cmdShowProj_, cmdSetProj_, cmdDelProj_, txtProjID_, txtProjNum_, cmdProjUpdate_,
                                        cmdDelProjUpdate_, cmdDelAllProj_});

    connect(cmdShowProj_, &QPushButton::clicked, this, &FrmProjects::cmdShowProj_Click);
    connect(cmdSetProj_, &QPushButton::clicked, this, &FrmProjects::cmdSetProj_Click);
    connect(cmdProjUpdate_, &QPushButton::clicked, this, &FrmProjects::cmdProjUpdate_Click);
    connect(cmdDelProj_, &QPushButton::clicked, this, &FrmProjects::cmdDelProj_Click);
    connect(cmdDelProjUpdate_, &QPushButton::clicked, this, &FrmProjects::cmdDelProjUpdate_Click);
    connect(cmdDelAllProj_, &QPushButton::clicked, this, &FrmProjects::cmdDelAllProj_Click);
}

void FrmProjects::HideInputs() {
    for (QWidget* w : {static_cast<QWidget*>(lblProjID_), static_cast<QWidget*>(txtProjID_),
                       static_cast<QWidget*>(lblProjNum_), static_cast<QWidget*>(txtProjNum_),
                       static_cast<QWidget*>(lbl1_), static_cast<QWidget*>(cmdProjUpdate_),
                       static_cast<QWidget*>(cmdDelProjUpdate_), static_cast<QWidget*>(cmdDelAllProj_)})
        w->hide();
}

void FrmProjects::SetStatus(const std::string& text) { lblStatus_->setText(QString::fromStdString(text)); }

bool FrmProjects::Busy() const { return runner_->Busy(); }

void FrmProjects::cmdShowProj_Click() {
    if (Busy()) return;
    HideInputs();
    SetStatus("");
    std::vector<std::string> lines;
    runner_->Run([&lines] { lines = bridge::ListProjects(); });
    for (const std::string& line : lines) {
        QMessageBox mb(QMessageBox::NoIcon, QString::fromUtf8(kProgramTitle), QString::fromStdString(line),
                       QMessageBox::Ok, this);
        mb.setObjectName(QStringLiteral("messageBox"));
        mb.exec();
    }
    if (lines.empty()) SetStatus(bridge::ProjectsNone());
}

void FrmProjects::cmdSetProj_Click() {
    cmdDelAllProj_->hide();
    cmdDelProjUpdate_->hide();
    for (QWidget* w : {static_cast<QWidget*>(lblProjID_), static_cast<QWidget*>(lblProjNum_),
                       static_cast<QWidget*>(txtProjID_), static_cast<QWidget*>(txtProjNum_),
                       static_cast<QWidget*>(lbl1_), static_cast<QWidget*>(cmdProjUpdate_)})
        w->show();
}

void FrmProjects::cmdProjUpdate_Click() {
    if (Busy()) return;
    SetStatus("");
    bridge::ProjectOutcome r;
    runner_->Run([&r, code = txtProjID_->text().toStdString(), value = txtProjNum_->text().toStdString()] {
        r = bridge::AddProject(code, value);
    });
    SetStatus(r.status);
    if (r.fields == bridge::ProjectOutcome::Fields::Reset) {
        txtProjID_->setText(QString::fromStdString(r.resetText));
        txtProjNum_->setText(QString::fromStdString(r.resetText));
    } else if (r.fields == bridge::ProjectOutcome::Fields::Hide) {
        for (QWidget* w : {static_cast<QWidget*>(lblProjID_), static_cast<QWidget*>(lblProjNum_),
                           static_cast<QWidget*>(txtProjID_), static_cast<QWidget*>(txtProjNum_),
                           static_cast<QWidget*>(lbl1_), static_cast<QWidget*>(cmdProjUpdate_)})
            w->hide();
    }
}

void FrmProjects::cmdDelProj_Click() {
    HideInputs();
    txtProjID_->setText(QStringLiteral("0"));
    for (QWidget* w : {static_cast<QWidget*>(lblProjID_), static_cast<QWidget*>(txtProjID_),
                       static_cast<QWidget*>(cmdDelProjUpdate_), static_cast<QWidget*>(cmdDelAllProj_)})
        w->show();
}

void FrmProjects::cmdDelProjUpdate_Click() {
    if (Busy()) return;
    bridge::ProjectOutcome r;
    runner_->Run([&r, code = txtProjID_->text().toStdString()] { r = bridge::DeleteProject(code); });
    SetStatus(r.status);
    for (QWidget* w : {static_cast<QWidget*>(cmdDelProjUpdate_), static_cast<QWidget*>(cmdDelAllProj_),
                       static_cast<QWidget*>(txtProjID_), static_cast<QWidget*>(lblProjID_)})
        w->hide();
}

void FrmProjects::cmdDelAllProj_Click() {
    if (Busy()) return;
    SetStatus(bridge::ProjectsClearing());
    bridge::ProjectOutcome r;
    runner_->Run([&r] { r = bridge::ClearProjects(); });
    SetStatus(r.status);
    for (QWidget* w : {static_cast<QWidget*>(cmdDelAllProj_), static_cast<QWidget*>(lblProjID_),
                       static_cast<QWidget*>(txtProjID_), static_cast<QWidget*>(cmdDelProjUpdate_)})
        w->hide();
}

}  // namespace varnel::gui

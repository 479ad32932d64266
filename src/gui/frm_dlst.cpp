#include "frm_dlst.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "app/operator.h"
#include "core_bridge_tools.h"
#include "named_widgets.h"

namespace varnel::gui {

namespace {

QDate ToQ(const bridge::Day& d) { return QDate(d.year, d.month, d.day); }
bridge::Day FromQ(const QDate& d) { return {d.year(), d.month(), d.day()}; }

}  // namespace

FrmDLST::FrmDLST(int year, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmDLST"));
    setWindowTitle(QString::fromUtf8("עדכון שעון קיץ/חורף"));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);

    auto* grid = new QGridLayout(this);
    const auto [start, end] = bridge::DaylightDefaults(year);
    auto picker = [this](const char* name, const bridge::Day& d) {
        auto* p = new QDateEdit(ToQ(d), this);
        p->setObjectName(QLatin1String(name));
        p->setCalendarPopup(true);
        // Day, month and year read left to right, as the time boxes do. Set
        // before the format: a picker that is right to left when its format
        // is set reverses the format's sections, and 27/03/26 shows as
        // 26/03/27. The month it opens on stays right to left.
        p->setLayoutDirection(Qt::LeftToRight);
        p->setDisplayFormat(QStringLiteral("dd/MM/yy"));
        p->calendarWidget()->setLayoutDirection(Qt::RightToLeft);
        return p;
    };
    auto time = [this](const char* name) {
        auto* t = new QLineEdit(QString::fromLatin1(bridge::DaylightDefaultTime()), this);
        t->setObjectName(QLatin1String(name));
        t->setMaxLength(8);
        t->setLayoutDirection(Qt::LeftToRight);
        return t;
    };
    dStart_ = picker("dStart", start);
    dEnd_ = picker("dEnd", end);
    txtstime_ = time("txtstime");
    txtetime_ = time("txtetime");
    grid->addWidget(Label("lblStart", "תחילת שעון קיץ", this), 0, 0);
    grid->addWidget(dStart_, 0, 1);
    grid->addWidget(txtstime_, 0, 2);
    grid->addWidget(Label("lblEnd", "סיום שעון קיץ", this), 1, 0);
    grid->addWidget(dEnd_, 1, 1);
    grid->addWidget(txtetime_, 1, 2);
    grid->addWidget(Label("lblHHMM", "HHMM", this), 2, 2);
    cmdOK_ = new QPushButton(QString::fromUtf8("אישור"), this);
    cmdOK_->setObjectName(QStringLiteral("cmdOK"));
    cmdOK_->setDefault(true);
    grid->addWidget(cmdOK_, 3, 0, 1, 3);
    connect(cmdOK_, &QPushButton::clicked, this, &FrmDLST::cmdOK_Click);
}

void FrmDLST::cmdOK_Click() {
    const bridge::Day s = FromQ(dStart_->date()), e = FromQ(dEnd_->date());
    const std::string st = txtstime_->text().toStdString(), et = txtetime_->text().toStdString();
    // Refused here, before any terminal is contacted.
    if (const std::string why = bridge::CheckDaylight(s, st, e, et); !why.empty()) {
        QMessageBox mb(QMessageBox::Warning, QString::fromUtf8(kProgramTitle), QString::fromStdString(why),
                       QMessageBox::Ok, this);
        mb.setObjectName(QStringLiteral("messageBox"));
        mb.setLayoutDirection(Qt::RightToLeft);
        mb.exec();
        return;
    }
    start_ = bridge::DaylightMoment(s, st);
    end_ = bridge::DaylightMoment(e, et);
    confirmed_ = true;
    accept();
}

}  // namespace varnel::gui

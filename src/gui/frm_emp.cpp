#include "frm_emp.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/operator.h"
#include "core_bridge.h"
#include "core_bridge_people.h"
#include "named_widgets.h"
#include "terminal_runner.h"

namespace varnel::gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

QLineEdit* Field(const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

}  // namespace

FrmEmp::FrmEmp(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmEmp"));
    setWindowTitle(QString::fromUtf8("ניהול עובדים"));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);
    resize(760, 520);

    auto* outer = new QVBoxLayout(this);
    lvEmp_ = new QTreeWidget(this);
    lvEmp_->setObjectName(QStringLiteral("lvEmp"));
    lvEmp_->setRootIsDecorated(false);
    lvEmp_->setUniformRowHeights(true);
    lvEmp_->setAllColumnsShowFocus(true);
    lvEmp_->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList headers;
    for (const auto& h : EmployeeHeaders()) headers << Q(h);
    lvEmp_->setHeaderLabels(headers);
    lvEmp_->header()->setStretchLastSection(false);
    lvEmp_->installEventFilter(this);
    outer->addWidget(lvEmp_, 1);
    connect(lvEmp_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { FillFields(lvEmp_->indexOfTopLevelItem(item)); });

    auto* form = new QFormLayout;
    txtID_ = Field("txtID", this);
    // At most 5 characters can be typed; a longer number from a row is
    // shown whole (a validator checks typing only, not setText), so that
    // what is saved or deleted is that row's number.
    txtID_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral(".{0,5}")), txtID_));
    txtName_ = Field("txtName", this);
    txtPass_ = Field("txtPass", this);
    // A terminal password is a secret: never shown in clear.
    txtPass_->setEchoMode(QLineEdit::Password);
    cmbPriv_ = new QComboBox(this);
    cmbPriv_->setObjectName(QStringLiteral("cmbPriv"));
    txtCard_ = Field("txtCard", this);
    form->addRow(QString::fromUtf8("מספר עובד"), txtID_);
    form->addRow(QString::fromUtf8("שם העובד"), txtName_);
    form->addRow(QString::fromUtf8("סיסמה"), txtPass_);
    form->addRow(QString::fromUtf8("הרשאה"), cmbPriv_);
    form->addRow(QString::fromUtf8("מספר כרטיס"), txtCard_);
    auto* middle = new QHBoxLayout;
    middle->addLayout(form, 1);
    auto* edit = new QVBoxLayout;
    cmdAdd_ = Button("cmdAdd", "הוסף", this);
    cmdUpdate_ = Button("cmdUpdate", "עדכן", this);
    cmdSave_ = Button("cmdSave", "שמור", this);
    cmdCancel_ = Button("cmdCancel", "בטל", this);
    cmdDelete_ = Button("cmdDelete", "מחק", this);
    for (QPushButton* b : {cmdAdd_, cmdUpdate_, cmdSave_, cmdCancel_, cmdDelete_}) edit->addWidget(b);
    edit->addStretch(1);
    middle->addLayout(edit);
    outer->addLayout(middle);

    lblinfo_ = new QLabel(this);
    lblinfo_->setObjectName(QStringLiteral("lblinfo"));
    outer->addWidget(lblinfo_);
    auto* bottom = new QHBoxLayout;
    cmdGetUsers_ = Button("cmdGetUsers", "הורדת עובדים", this);
    cmdClose_ = Button("cmdClose", "סגור", this);
    bottom->addWidget(cmdGetUsers_);
    bottom->addStretch(1);
    bottom->addWidget(cmdClose_);
    outer->addLayout(bottom);

    runner_ = new TerminalRunner(this, {lvEmp_, txtID_, txtName_, txtPass_, cmbPriv_, txtCard_, cmdGetUsers_, cmdAdd_,
                                        cmdUpdate_, cmdSave_, cmdCancel_, cmdDelete_, cmdClose_});

    connect(cmdGetUsers_, &QPushButton::clicked, this, &FrmEmp::cmdGetUsers_Click);
    connect(cmdAdd_, &QPushButton::clicked, this, &FrmEmp::cmdAdd_Click);
    connect(cmdUpdate_, &QPushButton::clicked, this, &FrmEmp::cmdUpdate_Click);
    connect(cmdSave_, &QPushButton::clicked, this, &FrmEmp::cmdSave_Click);
    connect(cmdCancel_, &QPushButton::clicked, this, &FrmEmp::cmdCancel_Click);
    connect(cmdDelete_, &QPushButton::clicked, this, &FrmEmp::cmdDelete_Click);
    connect(cmdClose_, &QPushButton::clicked, this, &FrmEmp::cmdClose_Click);

    // Load: the table, its first row in the fields, the privilege texts.
    std::string error;
    if (auto rows = bridge::EmployeeTable(error)) {
        ShowRows(*rows);
    } else {
        lblinfo_->setText(Q(error));
    }
    cmbPriv_->addItem(QString::fromUtf8(kPrivilegeUser));
    cmbPriv_->addItem(QString::fromUtf8(kPrivilegeManager));
    if (!rows_.empty()) FillFields(0);

    // The opening state.
    SetFieldsEnabled(false);
    for (QPushButton* b : {cmdAdd_, cmdUpdate_, cmdSave_, cmdCancel_, cmdDelete_}) b->setEnabled(false);
}

bool FrmEmp::eventFilter(QObject* watched, QEvent* e) {
    // Each column keeps its share of the list's width.
    if (watched == lvEmp_ && e->type() == QEvent::Resize) {
        const auto& widths = EmployeeWidths();
        const int total = lvEmp_->width();
        for (int c = 0; c < static_cast<int>(widths.size()); ++c)
            lvEmp_->setColumnWidth(c, static_cast<int>(widths[static_cast<size_t>(c)] * total));
    }
    return QDialog::eventFilter(watched, e);
}

void FrmEmp::ShowRows(const std::vector<EmployeeRow>& rows) {
    lvEmp_->clear();
    rows_ = rows;
    for (const auto& r : rows_) {
        auto* item = new QTreeWidgetItem;
        for (int c = 0; c < static_cast<int>(EmployeeHeaders().size()); ++c) item->setText(c, Q(EmployeeCell(r, c)));
        lvEmp_->addTopLevelItem(item);
    }
    if (!rows_.empty()) SelectRow(0);
}

void FrmEmp::SelectRow(int row) {
    if (row < 0 || row >= lvEmp_->topLevelItemCount()) return;
    lvEmp_->setCurrentItem(lvEmp_->topLevelItem(row));
}

void FrmEmp::FillFields(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    const EmployeeRow& r = rows_[static_cast<size_t>(row)];
    txtID_->setText(Q(r.number));
    txtName_->setText(Q(r.name));
    txtPass_->setText(Q(r.password));
    cmbPriv_->setCurrentText(Q(r.privilege));
    if (cmbPriv_->currentText() != Q(r.privilege)) cmbPriv_->setCurrentIndex(-1);
    txtCard_->setText(Q(r.card));
}

void FrmEmp::ClearFields() {
    for (QLineEdit* e : {txtID_, txtName_, txtPass_, txtCard_}) e->clear();
    cmbPriv_->setCurrentIndex(-1);
}

void FrmEmp::SetFieldsEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{txtID_, txtName_, txtPass_, cmbPriv_, txtCard_})
        w->setEnabled(enabled);
}

void FrmEmp::Editing() {
    SetFieldsEnabled(true);
    cmdSave_->setEnabled(true);
    cmdCancel_->setEnabled(true);
    for (QPushButton* b : {cmdGetUsers_, cmdAdd_, cmdUpdate_, cmdDelete_, cmdClose_}) b->setEnabled(false);
}

void FrmEmp::LeaveEditing() {
    SetFieldsEnabled(false);
    cmdSave_->setEnabled(false);
    cmdCancel_->setEnabled(false);
    cmdGetUsers_->setEnabled(true);
    cmdClose_->setEnabled(true);
}

bool FrmEmp::Busy() const { return runner_->Busy(); }

void FrmEmp::cmdGetUsers_Click() {
    if (Busy()) return;
    lvEmp_->clear();
    rows_.clear();
    std::optional<DownloadedEmployees> got;
    runner_->Run([&got] { got = bridge::DownloadEmployees(); });
    if (!got) return;
    if (!got->anyUsers) {
        lblinfo_->setText(Q(got->info));
        cmdAdd_->setEnabled(true);
        return;
    }
    ShowRows(got->rows);
    if (!rows_.empty()) FillFields(0);
    if (!got->info.empty()) lblinfo_->setText(Q(got->info));
    for (QPushButton* b : {cmdUpdate_, cmdAdd_, cmdDelete_}) b->setEnabled(true);
}

void FrmEmp::cmdAdd_Click() {
    ClearFields();
    cmbPriv_->setCurrentText(QString::fromUtf8(kPrivilegeUser));
    Editing();
}

void FrmEmp::cmdUpdate_Click() { Editing(); }

void FrmEmp::cmdSave_Click() {
    if (txtID_->text().isEmpty()) {
        TheOperator().Message({"לא הוכנס מספר עובד"});
        return;
    }
    // Nothing goes to the terminal that it could not hold.
    const std::string problem = bridge::CheckEmployee(S(txtID_->text()), S(txtCard_->text()));
    if (!problem.empty()) {
        TheOperator().Message({problem});
        return;
    }
    bool saved = false;
    runner_->Run([&saved, number = S(txtID_->text()), name = S(txtName_->text()), password = S(txtPass_->text()),
                  privilege = S(cmbPriv_->currentText()), card = S(txtCard_->text())] {
        saved = bridge::SaveEmployee(number, name, password, privilege, card);
    });
    lblinfo_->setText(QString::fromUtf8(saved ? "רישום עובד בוצע בהצלחה" : "רישום עובד נכשל"));
    LeaveEditing();
}

void FrmEmp::cmdCancel_Click() { LeaveEditing(); }

void FrmEmp::cmdDelete_Click() {
    QTreeWidgetItem* item = lvEmp_->currentItem();
    const int row = item ? lvEmp_->indexOfTopLevelItem(item) : -1;
    if (row < 0) {
        TheOperator().Message({"לא נבחר עובד למחיקה", "מחק", MessageIcon::Warning});
        return;
    }
    const std::string question = "האם אתה בטוח שברצונך למחוק את עובד '" + S(txtID_->text()) + "' ?";
    if (!TheOperator().AskYesNo({question, "אישור מחיקה", MessageIcon::Question, true})) return;
    bool deleted = false;
    runner_->Run([&deleted, number = S(txtID_->text())] { deleted = bridge::DeleteEmployee(number); });
    if (!deleted) {
        lblinfo_->setText(QString::fromUtf8("שגיאה במחיקת העובד"));
        return;
    }
    lblinfo_->setText(QString::fromUtf8("העובד נמחק בהצלחה"));
    delete lvEmp_->takeTopLevelItem(row);
    rows_.erase(rows_.begin() + row);
    if (rows_.empty()) {
        ClearFields();
        return;
    }
    const int next = row < static_cast<int>(rows_.size()) ? row : static_cast<int>(rows_.size()) - 1;
    SelectRow(next);
    FillFields(next);
}

void FrmEmp::cmdClose_Click() {
    if (Busy()) return;
    runner_->Run([] { bridge::Disconnect(); });
    accept();
}

}  // namespace varnel::gui

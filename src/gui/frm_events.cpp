/*
 * Runs the live-events dialog: a read-only pane where each incoming line is put on top, and an
 * enrollment panel that stays hidden until Command1 shows it. The first show queues Connect, which
 * opens the live connection inside the runner. The connection's callback posts each line back to
 * this thread, guarded by a QPointer, where AddLine shows it. done() moves the handle out and
 * destroys it on the runner; the destructor resets whatever handle is left. While the panel is
 * open, a 50 ms timer enables cmdEnroll only when the employee number and finger count are both
 * filled.
 */
#include "frm_events.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>

#include "core_bridge_people.h"
#include "people/employees.h"
#include "named_widgets.h"
#include "terminal_runner.h"

namespace varnel::gui {

namespace {

// Creates a named line edit owned by `parent`; a null tooltip sets none, as txtEmpName uses.
QLineEdit* Field(const char* name, const char* tooltip, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    if (tooltip) e->setToolTip(QString::fromUtf8(tooltip));
    return e;
}

}  // namespace

FrmEvents::FrmEvents(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmEvents"));
    setWindowTitle(QString::fromUtf8("ארועי זמן אמת"));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);
    resize(820, 480);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(Label("Label1", "ארוע אחרון:", this));
    txtEvent_ = new QPlainTextEdit(this);
    txtEvent_->setObjectName(QStringLiteral("txtEvent"));
    txtEvent_->setReadOnly(true);
    txtEvent_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Hebrew lines, read from the right.
    QTextOption rtl = txtEvent_->document()->defaultTextOption();
    rtl.setTextDirection(Qt::RightToLeft);
    rtl.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    txtEvent_->document()->setDefaultTextOption(rtl);
    outer->addWidget(txtEvent_, 1);

    auto* panel = new QGridLayout;
    lblEmpNum_ = Label("lblEmpNum", "מס. עובד", this);
    txtEmpNum_ = Field("txtEmpNum", "מספר העובד בשעון", this);
    lblEmpName_ = Label("lblEmpName", "שם העובד", this);
    txtEmpName_ = Field("txtEmpName", nullptr, this);
    lblFPcount_ = Label("lblFPcount", "כמות אצבעות", this);
    txtFPcount_ = Field("txtFPcount", "כמות האצבעות שיש להטמיע לעובד", this);
    lblPrivilege_ = Label("lblPrivilege", "הרשאה", this);
    cmbPrivilege_ = new QComboBox(this);
    cmbPrivilege_->setObjectName(QStringLiteral("cmbPrivilege"));
    cmdEnroll_ = Button("cmdEnroll", "התחל", this);
    panel->addWidget(lblEmpNum_, 0, 0);
    panel->addWidget(txtEmpNum_, 0, 1);
    panel->addWidget(lblEmpName_, 0, 2);
    panel->addWidget(txtEmpName_, 0, 3);
    panel->addWidget(lblFPcount_, 1, 0);
    panel->addWidget(txtFPcount_, 1, 1);
    panel->addWidget(lblPrivilege_, 1, 2);
    panel->addWidget(cmbPrivilege_, 1, 3);
    panel->addWidget(cmdEnroll_, 1, 4);
    outer->addLayout(panel);

    auto* buttons = new QHBoxLayout;
    command1_ = Button("Command1", "הטמעת עובד חדש", this);
    cmdClearEvents_ = Button("cmdClearEvents", "נקה ארועים", this);
    buttons->addWidget(command1_);
    buttons->addStretch(1);
    buttons->addWidget(cmdClearEvents_);
    outer->addLayout(buttons);

    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    // Polling rather than text-changed signals. The timer runs only between Command1_Click, which
    // starts it, and cmdEnroll_Click, which stops it.
    timer1_->setInterval(50);
    connect(timer1_, &QTimer::timeout, this, [this] {
        cmdEnroll_->setEnabled(!txtEmpNum_->text().isEmpty() && !txtFPcount_->text().isEmpty());
    });
    connect(cmdClearEvents_, &QPushButton::clicked, this, &FrmEvents::cmdClearEvents_Click);
    connect(command1_, &QPushButton::clicked, this, &FrmEvents::Command1_Click);
    connect(cmdEnroll_, &QPushButton::clicked, this, &FrmEvents::cmdEnroll_Click);
    // The panel starts hidden; only Command1 reveals it.
    ShowPanel(false);

    // Built after the buttons exist, since the runner is handed the three buttons that start work
    // here.
    runner_ = new TerminalRunner(this, {command1_, cmdEnroll_, cmdClearEvents_});
}

bool FrmEvents::Busy() const { return runner_->Busy(); }

void FrmEvents::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // connectAsked_ limits a dialog to one queued Connect, even if it is hidden and shown again.
    if (connectAsked_) return;
    connectAsked_ = true;
    // After the show has been painted, from the window's event loop.
    QMetaObject::invokeMethod(this, &FrmEvents::Connect, Qt::QueuedConnection);
}

void FrmEvents::Connect() {
    // Closed before its turn came: nothing to connect.
    if (!isVisible() || live_ || Busy()) return;
    // Lines come from the connection's own thread; they are shown on this
    // one, in the order they came.
    QPointer<FrmEvents> self(this);
    // `self` is copied into every posted call. If the window is gone before the call runs, `self`
    // is null and the line is dropped.
    auto onLine = [self](const std::string& line) {
        const QString text = QString::fromStdString(line);
        QMetaObject::invokeMethod(
            self.data(), [self, text] { if (self) self->AddLine(text); }, Qt::QueuedConnection);
    };
    std::unique_ptr<bridge::LiveEventsHandle> live;
    runner_->Run([&live, onLine] { live = bridge::StartLiveEvents(onLine); });
    // `live` is captured by reference, and live_ takes it only after Run has returned.
    live_ = std::move(live);
    // The opening was not the operator's doing: a close he asked for
    // meanwhile is carried out now.
    if (runner_->TakeRefusedClose()) close();
}

FrmEvents::~FrmEvents() {
    // The reading thread ends before any widget goes.
    live_.reset();
}

void FrmEvents::done(int r) {
    // A close asked for during an open or close is refused here; Connect then replays it through
    // TakeRefusedClose.
    if (Busy()) return;
    // The reader may be waiting on a silent terminal; it ends off this thread.
    std::unique_ptr<bridge::LiveEventsHandle> live = std::move(live_);
    runner_->Run([&live] { live.reset(); });
    QDialog::done(r);
}

void FrmEvents::ShowPanel(bool shown) {
    for (QWidget* w : std::initializer_list<QWidget*>{lblEmpNum_, lblEmpName_, lblFPcount_, lblPrivilege_, txtEmpNum_,
                                                      txtEmpName_, txtFPcount_, cmbPrivilege_, cmdEnroll_})
        w->setVisible(shown);
}

void FrmEvents::AddLine(const QString& line) {
    QTextCursor c(txtEvent_->document());
    // Inserting at Start puts the newest line first: lines A then B show as B above A. Moving the
    // view's cursor to Start keeps that top line in sight.
    c.movePosition(QTextCursor::Start);
    c.insertText(line + QStringLiteral("\n"));
    txtEvent_->moveCursor(QTextCursor::Start);
}

void FrmEvents::cmdClearEvents_Click() { txtEvent_->clear(); }

void FrmEvents::Command1_Click() {
    ShowPanel(true);
    cmbPrivilege_->clear();
    cmbPrivilege_->addItem(QString::fromUtf8(kPrivilegeUser));
    cmbPrivilege_->addItem(QString::fromUtf8(kPrivilegeManager));
    cmbPrivilege_->setCurrentIndex(0);
    cmdEnroll_->setEnabled(false);
    timer1_->start();
}

void FrmEvents::cmdEnroll_Click() {
    ShowPanel(false);
    timer1_->stop();
    bool ok = false;
    // Empty or non-numeric text ("abc") leaves ok false, and 0 fingers is sent; " 3 " is trimmed
    // to 3.
    const int fingers = txtFPcount_->text().trimmed().toInt(&ok);
    // Without a live connection, the panel is still hidden and the timer stopped, but nothing
    // reaches the terminal.
    if (!live_) return;
    // The enrollment runs on the connection's thread; its lines come back
    // like the events' and the window stays usable meanwhile.
    live_->Enroll(txtEmpNum_->text().toStdString(), txtEmpName_->text().toStdString(), ok ? fingers : 0,
                  cmbPrivilege_->currentText().toStdString());
}

}  // namespace varnel::gui

/*
 * Runs the main window: the terminal list on TerminalListModel, the selection and download
 * buttons, a status pane written by QtOperator, and menus whose handlers call the bridge. Each
 * terminal operation goes through RunOperation. It refuses while busy or after a program end,
 * opens a BusyScope (the runner's lock, the progress line and an optional stop), and runs the work
 * here or off the window's thread. The bridge's list hook and progress sink report back; list
 * changes from other threads are posted to this thread before the model reads them. Startup loads
 * the list and then either runs an unattended download or USB import and returns EndedAtOnce, or
 * leaves the window to the operator. In that case the start line is logged once, at the first
 * activation after start-up.
 */
#include "frm_main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextDocument>
#include <QTextOption>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/activity_log.h"
#include "app/command_line.h"
#include "app/errors.h"
#include "column_fit.h"
#include "core_bridge.h"
#include "frm_mng_devices.h"
#include "frm_emp.h"
#include "frm_events.h"
#include "off_ui_thread.h"
#include "row_icons.h"
#include "server_address.h"
#include "terminal_list_model.h"
#include "terminal_runner.h"
#include "named_widgets.h"

namespace varnel::gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Captions and log lines, as the program shows them.
constexpr const char* kCaption = "ניהול תקשורת שעונים";
constexpr const char* kHead = "תקשורת שעוני נוכחות";
constexpr const char* kStartLine = "*****הפעלת התוכנה*****";
constexpr const char* kCloseLine = "*****התוכנה נסגרה*****";
constexpr const char* kConnect = "התחבר לשעון";
constexpr const char* kOpenServer = "פתח חלון שרת";
constexpr const char* kDisconnect = "התנתק מהשעון";
constexpr const char* kDeleteRecords = "מחק רשומות מהשעון";
constexpr const char* kSetDateTime = "עדכן תאריך/שעה";
constexpr const char* kDatFilter = "DAT (*.dat)";

// Our own lines (no caption of the program's covers them).
std::string BadAddressLine(const std::string& name) {
    return "לא ניתן לפתוח חלון שרת: כתובת לא תקינה בשעון '" + name + "'";
}
// Fills %1, %2 and %3 in order: terminal 2 of 5 with 340 records gives 2, 5 and 340.
QString ProgressText(int terminal, int terminals, long records) {
    return QStringLiteral("שעון %1 מתוך %2, %3 רשומות").arg(terminal).arg(terminals).arg(records);
}

QAction* Item(QMenu* menu, const char* name, const char* caption) {
    QAction* a = menu->addAction(QString::fromUtf8(caption));
    a->setObjectName(QLatin1String(name));
    return a;
}

}  // namespace

// Uses the window's own screen, else the primary one, and does nothing with no screen. The frame
// size includes decorations. Example: on a 1920x1080 screen at 0,0, a 960x640 frame moves to (480,
// 220).
void CenterForm(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    const QSize size = window->frameGeometry().size();
    window->move(area.left() + (area.width() - size.width()) / 2,
                 area.top() + (area.height() - size.height()) / 2);
}

// Locks the window for the length of one terminal operation (its runner
// disables the controls and menus that start work or open another window)
// and shows the progress, and the stop when the run may be stopped. The
// operator's clicks and keys reach the window while it runs; only the stop
// is there to take them.
class FrmMain::BusyScope {
public:
    // busyScopes_ counts nested scopes. Every scope takes the runner's lock, but only the
    // outermost resets and shows the progress and, if stoppable, the stop. A nested stoppable
    // scope does not show the stop.
    BusyScope(FrmMain& w, bool stoppable) : w_(w), lock_(*w.runner_) {
        if (w_.busyScopes_++ > 0) return;
        w_.lblProgress_->clear();
        w_.prgTerminals_->reset();
        w_.lblProgress_->show();
        if (stoppable) {
            w_.stoppable_ = true;
            w_.cmdStop_->setEnabled(true);
            w_.cmdStop_->show();
        }
    }
    ~BusyScope() {
        // Only the last scope out hides the progress and stop. It then brings the list's selection
        // back to the bridge's current row.
        if (--w_.busyScopes_ > 0) return;
        w_.stoppable_ = false;
        w_.cmdStop_->hide();
        w_.cmdStop_->setEnabled(false);
        w_.lblProgress_->hide();
        w_.prgTerminals_->hide();
        w_.SyncCurrentRow();
    }

private:
    FrmMain& w_;
    TerminalRunner::Lock lock_;
};

FrmMain::FrmMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromUtf8(kCaption));
    setLayoutDirection(Qt::RightToLeft);
    QFont f = font();
    f.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans Hebrew"), QStringLiteral("DejaVu Sans")});
    setFont(f);
    BuildControls();
    BuildMenus();
    resize(960, 640);

    // cmdStop_ is not in this list, so the runner leaves it alone during a run.
    runner_ = new TerminalRunner(
        this, {lvDevices_, cmdSelectAll_, cmdSelectNone_, cmdDownloadRecords_, cmdClearStatus_, cmdMoreOp_, cmdEvents_,
               command2_, command1_, menuBar()});
    // A program-ending failure in any window's operation ends the program
    // here, once its message has been shown.
    TerminalRunner::SetProgramEndHandler([this] {
        endedAtOnce_ = true;
        emit endedAtOnce(1);
    });
    // The operator writes into txtStatus_ and becomes the program-wide one. The destructor
    // unregisters it only if it is still current.
    operator_ = std::make_unique<QtOperator>(txtStatus_, this);
    operator_->SetProgressSink([this](int t, int n, long r) { OnProgress(t, n, r); });
    SetOperator(operator_.get());
    // The hook may fire on any thread; OnListChangedAnyThread takes it from there.
    bridge::SetListHook([this](bridge::ListChange c, int row) { OnListChangedAnyThread(static_cast<int>(c), row); });
}

FrmMain::~FrmMain() {
    // Both callbacks hold `this`, so they are cleared before the window goes.
    TerminalRunner::SetProgramEndHandler(nullptr);
    bridge::SetListHook(nullptr);
    if (&TheOperator() == operator_.get()) SetOperator(nullptr);
}

void FrmMain::BuildControls() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralPanel"));
    auto* outer = new QVBoxLayout(central);

    auto* head = new QHBoxLayout;
    image1_ = new QLabel(central);
    image1_->setObjectName(QStringLiteral("Image1"));
    image1_->setPixmap(LogoPixmap(56));
    lblHead_ = new QLabel(QString::fromUtf8(kHead), central);
    lblHead_->setObjectName(QStringLiteral("lblHead"));
    QFont hf = lblHead_->font();
    hf.setPointSizeF(hf.pointSizeF() * 1.8);
    hf.setBold(true);
    lblHead_->setFont(hf);
    head->addWidget(image1_);
    head->addWidget(lblHead_, 1);
    outer->addLayout(head);

    model_ = new TerminalListModel(this);
    lvDevices_ = new QTreeView(central);
    lvDevices_->setObjectName(QStringLiteral("lvDevices"));
    lvDevices_->setModel(model_);
    lvDevices_->setRootIsDecorated(false);
    lvDevices_->setItemsExpandable(false);
    lvDevices_->setUniformRowHeights(true);
    lvDevices_->setAllColumnsShowFocus(true);
    lvDevices_->setSelectionMode(QAbstractItemView::SingleSelection);
    lvDevices_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvDevices_->setIconSize(QSize(16, 16));
    lvDevices_->header()->setSectionsClickable(true);
    lvDevices_->header()->setSortIndicatorShown(false);
    lvDevices_->header()->setStretchLastSection(false);
    // The viewport's mouse events reach eventFilter, which opens the terminal menu on right-click.
    lvDevices_->viewport()->installEventFilter(this);
    connect(lvDevices_->header(), &QHeaderView::sectionClicked, this, &FrmMain::OnHeaderClicked);
    connect(lvDevices_, &QTreeView::clicked, this, [this](const QModelIndex& i) {
        if (i.isValid()) bridge::ClickRow(i.row());
    });
    connect(lvDevices_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now, const QModelIndex&) {
                // syncingSelection_ is set while SyncCurrentRow moves the current row itself.
                // Without it, that move would be echoed back to the bridge as a click.
                if (!syncingSelection_ && now.isValid()) bridge::ClickRow(now.row());
            });
    // A reload can drop the view's current index, so it is re-selected from the bridge.
    connect(model_, &TerminalListModel::listReloaded, this, &FrmMain::SyncCurrentRow);
    outer->addWidget(lvDevices_, 3);

    auto* listButtons = new QHBoxLayout;
    cmdSelectAll_ = Button("cmdSelectAll", "בחר הכל", central);
    cmdSelectNone_ = Button("cmdSelectNone", "בטל בחירה", central);
    cmdDownloadRecords_ = Button("cmdDownloadRecords", "הורד נתונים", central);
    cmdDownloadRecords_->setToolTip(QString::fromUtf8("הורדת תנועות משעונים"));
    QFont bf = cmdDownloadRecords_->font();
    bf.setBold(true);
    cmdDownloadRecords_->setFont(bf);
    cmdDownloadRecords_->setMinimumWidth(140);
    // Shown only while a download or a date/time update runs (Escape does
    // the same): the run ends after the terminal in hand.
    cmdStop_ = Button("cmdStop", "עצור", central);
    cmdStop_->setToolTip(QString::fromUtf8("עצירת הריצה אחרי השעון הנוכחי (Esc)"));
    cmdStop_->hide();
    cmdStop_->setEnabled(false);
    listButtons->addWidget(cmdSelectAll_);
    listButtons->addWidget(cmdSelectNone_);
    listButtons->addStretch(1);
    listButtons->addWidget(cmdStop_);
    listButtons->addWidget(cmdDownloadRecords_);
    outer->addLayout(listButtons);
    connect(cmdSelectAll_, &QPushButton::clicked, this, &FrmMain::cmdSelectAll_Click);
    connect(cmdSelectNone_, &QPushButton::clicked, this, &FrmMain::cmdSelectNone_Click);
    connect(cmdDownloadRecords_, &QPushButton::clicked, this, &FrmMain::cmdDownloadRecords_Click);
    connect(cmdStop_, &QPushButton::clicked, this, &FrmMain::cmdStop_Click);

    auto* lower = new QHBoxLayout;
    txtStatus_ = new QPlainTextEdit(central);
    txtStatus_->setObjectName(QStringLiteral("txtStatus"));
    txtStatus_->setReadOnly(true);
    txtStatus_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Every line reads from the right edge, time of day first, as the rest of
    // the window does; English messages too, which the text alone would lay
    // out left to right.
    QTextOption paneText = txtStatus_->document()->defaultTextOption();
    paneText.setTextDirection(Qt::RightToLeft);
    paneText.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
    txtStatus_->document()->setDefaultTextOption(paneText);
    lower->addWidget(txtStatus_, 1);
    auto* side = new QVBoxLayout;
    cmdClearStatus_ = Button("cmdClearStatus", "נקה סטטוס", central);
    cmdMoreOp_ = Button("CMDmoreOp", "פעולות נוספות", central);
    cmdEvents_ = Button("cmdEvents", "ארועי זמן אמת", central);
    command2_ = Button("Command2", "עובדים", central);
    command1_ = Button("Command1", "טכנאי", central);
    connect(cmdEvents_, &QPushButton::clicked, this, &FrmMain::cmdEvents_Click);
    connect(command2_, &QPushButton::clicked, this, &FrmMain::Command2_Click);
    for (QPushButton* b : {cmdClearStatus_, cmdMoreOp_, cmdEvents_, command2_, command1_}) side->addWidget(b);
    side->addStretch(1);
    lower->addLayout(side);
    outer->addLayout(lower, 2);
    connect(cmdClearStatus_, &QPushButton::clicked, this, &FrmMain::cmdClearStatus_Click);

    setCentralWidget(central);

    lblProgress_ = new QLabel(this);
    lblProgress_->setObjectName(QStringLiteral("lblProgress"));
    prgTerminals_ = new QProgressBar(this);
    prgTerminals_->setObjectName(QStringLiteral("prgTerminals"));
    prgTerminals_->setTextVisible(false);
    // The label as wide as its text, the bar across the rest of the line.
    statusBar()->addWidget(lblProgress_);
    // Stretch 1 gives the bar the width the label leaves.
    statusBar()->addWidget(prgTerminals_, 1);
    lblProgress_->hide();
    prgTerminals_->hide();
}

void FrmMain::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("mainMenu"));

    QMenu* file = bar->addMenu(QString::fromUtf8("קובץ"));
    file->setObjectName(QStringLiteral("mnuFile"));
    connect(Item(file, "mnuFile_Download", "הורדת רשומות משעונים"), &QAction::triggered, this,
            &FrmMain::mnuFile_Download_Click);
    connect(Item(file, "mnuFile_USB", "טען קובץ USB"), &QAction::triggered, this, &FrmMain::mnuFile_USB_Click);
    connect(Item(file, "mnu_FileExport", "טען קובץ יצוא"), &QAction::triggered, this,
            &FrmMain::mnu_FileExport_Click);
    file->addSeparator();
    connect(Item(file, "mnuFile_Exit", "יציאה"), &QAction::triggered, this, &QWidget::close);

    QMenu* tr = bar->addMenu(QString::fromUtf8("ניהול שעונים"));
    tr->setObjectName(QStringLiteral("mnuTR"));
    connect(Item(tr, "mnuTR_Connect", kConnect), &QAction::triggered, this, &FrmMain::mnuTR_Connect_Click);
    connect(Item(tr, "mnuTR_disconnect", kDisconnect), &QAction::triggered, this,
            &FrmMain::mnuTR_disconnect_Click);
    tr->addSeparator();
    Item(tr, "mnuTR_Comchk", "בדיקת תקשורת");  // shown, does nothing
    connect(Item(tr, "mnuTR_setDT", kSetDateTime), &QAction::triggered, this, &FrmMain::mnuTR_setDT_Click);
    connect(Item(tr, "mnuTR_config", "עדכון שעונים"), &QAction::triggered, this, &FrmMain::mnuTR_config_Click);

    QMenu* db = bar->addMenu(QString::fromUtf8("בסיס נתונים"));
    db->setObjectName(QStringLiteral("mnuDB"));
    Item(db, "mnuDB_Backup", "גיבוי בסיס נתונים");
    Item(db, "mnuDB_Restore", "שחזור בסיס נתונים");  // shown, does nothing

    QMenu* help = bar->addMenu(QString::fromUtf8("עזרה"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    Item(help, "mnuHelp_Control", "תמיכה מרחוק");  // shown, does nothing
    Item(help, "mnuHelp_About", "אודות");
    ConnectToolControls();
}

void FrmMain::ApplyColumnLayout() {
    std::vector<double> shares;
    // One share per model column, taken from the bridge by column number, then applied to the
    // list.
    for (int c = 0; c < model_->columnCount(); ++c) shares.push_back(bridge::WidthFraction(c));
    ApplyColumnShares(lvDevices_, shares);
}

// The database is opened before the columns and list are set up, and closed before each of the
// three returns.
FrmMain::StartResult FrmMain::Startup() {
    // The list's width is known once the layout has run.
    ensurePolished();
    if (layout()) layout()->activate();
    CenterForm(this);
    bridge::OpenTerminalDb();
    bridge::SetupListColumns();
    ApplyColumnLayout();
    bridge::LoadTerminalList();
    SyncCurrentRow();
    bridge::PrepareConfiguration();

    if (IsAuto()) {
        show();
        cmdSelectAll_Click();
        {
            // The unattended download checks every terminal first, and its scope shows the stop
            // (Escape works too).
            BusyScope busy(*this, true);
            RunOffUiThread([] { bridge::DownloadRun(); });
        }
        bridge::CloseTerminalDb();
        return StartResult::EndedAtOnce;
    }
    if (IsUsb()) {
        show();
        {
            BusyScope busy(*this, false);
            // A cancelled file choice imports nothing, but the program still ends at once.
            if (const auto path = TheOperator().ChooseFile(kDatFilter))
                RunOffUiThread([&path] { bridge::UsbImport(*path); });
        }
        bridge::CloseTerminalDb();
        return StartResult::EndedAtOnce;
    }
    show();
    // The shares are applied again once the window is shown.
    ApplyColumnLayout();
    bridge::CloseTerminalDb();
    bridge::InitSuprema();
    startupDone_ = true;
    // activatedEarly_ covers an activation that came before startupDone_ was set.
    if (activatedEarly_ || isActiveWindow()) LogStartOnce();
    return StartResult::WaitForOperator;
}

void FrmMain::LogStartOnce() {
    if (started_) return;
    started_ = true;
    // started_ is already set, so a failed write is shown once and not retried.
    try {
        WriteLog(kStartLine);
    } catch (const std::exception& e) {
        TheOperator().Message(MessageBoxSpec{e.what()});
    }
}

bool FrmMain::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate && !started_) {
        // The start line belongs to the interactive program only; the
        // unattended jobs end before start-up returns.
        if (startupDone_) LogStartOnce();
        else activatedEarly_ = true;
    }
    return QMainWindow::event(e);
}

void FrmMain::closeEvent(QCloseEvent* e) {
    if (IsBusy()) {
        // A terminal operation is in hand; leaving now could cut it short.
        e->ignore();
        return;
    }
    try {
        WriteLog(kCloseLine);
    } catch (const std::exception&) {
        // The program closes whether or not the log can take the line.
    }
    e->accept();
}

void FrmMain::keyPressEvent(QKeyEvent* e) {
    // Only a bare Escape, and only while a stoppable run is on; Shift+Escape or Escape when idle
    // goes on to the base class.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier && stoppable_) {
        cmdStop_Click();
        e->accept();
        return;
    }
    QMainWindow::keyPressEvent(e);
}

bool FrmMain::eventFilter(QObject* watched, QEvent* e) {
    if (watched == lvDevices_->viewport() && e->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(e);
        // The release is consumed, so the view does not also act on it; while busy, the
        // right-click passes through.
        if (me->button() == Qt::RightButton && !IsBusy()) {
            ShowTerminalMenu(me->globalPosition().toPoint());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

void FrmMain::EnableMainControls(bool enabled) {
    // Each goes through SetControlEnabled, so during a run the change lands in the runner's parked
    // state.
    for (QWidget* w : {static_cast<QWidget*>(lvDevices_), static_cast<QWidget*>(cmdSelectAll_),
                       static_cast<QWidget*>(cmdSelectNone_), static_cast<QWidget*>(cmdDownloadRecords_),
                       static_cast<QWidget*>(cmdClearStatus_)})
        SetControlEnabled(w, enabled);
}

void FrmMain::SetControlEnabled(QWidget* w, bool enabled) {
    // While busy the control's own state is parked; change it there so it
    // comes back right when the operation ends.
    runner_->SetEnabled(w, enabled);
}

bool FrmMain::IsBusy() const { return runner_->Busy(); }

void FrmMain::RunOperation(const std::function<void()>& op, Where where) {
    // endedAtOnce_ blocks new work once a program-ending failure has been reported.
    if (IsBusy() || endedAtOnce_) return;
    BusyScope busy(*this, where == Where::OffThreadStoppable);
    // A stop heard from here on belongs to this operation.
    bridge::ClearStopRequest();
    // The scope holds the lock; the runner runs inside it.
    runner_->RunLocked(op, where == Where::Here ? TerminalRunner::Where::Here : TerminalRunner::Where::OffThread);
}

// Only posts, so the operation's own thread may call it.
void FrmMain::EnableDownloadLater(bool enabled) {
    // Behind the operation's status lines, on the window's thread.
    QMetaObject::invokeMethod(this, [this, enabled] { SetControlEnabled(cmdDownloadRecords_, enabled); },
                              Qt::QueuedConnection);
}

void FrmMain::SyncCurrentRow() {
    const int row = bridge::CurrentRow();
    syncingSelection_ = true;
    // A row of -1, or one past the model's end, clears the selection instead.
    if (row >= 0 && row < model_->rowCount()) {
        const QModelIndex i = model_->index(row, 0);
        lvDevices_->selectionModel()->setCurrentIndex(
            i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        lvDevices_->scrollTo(i);
    } else {
        lvDevices_->selectionModel()->clear();
    }
    syncingSelection_ = false;
}

void FrmMain::OnListChangedAnyThread(int change, int row) {
    // A run changes its rows' icons from its own thread; the model is read
    // here only.
    if (OnUiThread()) OnListChanged(change, row);
    else QMetaObject::invokeMethod(this, [this, change, row] { OnListChanged(change, row); }, Qt::QueuedConnection);
}

void FrmMain::OnListChanged(int change, int row) {
    // A reload resets the whole model and redraws the sort indicator; any other change refreshes
    // just `row`.
    if (change == static_cast<int>(bridge::ListChange::Reloaded)) {
        model_->Reloaded();
        ShowSortIndicator();
    } else {
        model_->RowChanged(row);
    }
}

void FrmMain::OnHeaderClicked(int column) {
    // Sorting is refused while a run holds the list.
    if (IsBusy()) return;
    bridge::SortByColumn(column);
}

void FrmMain::ShowSortIndicator() {
    QHeaderView* header = lvDevices_->header();
    const int column = bridge::SortColumn();
    // A negative column means unsorted and hides the indicator.
    header->setSortIndicatorShown(column >= 0);
    if (column >= 0)
        header->setSortIndicator(column, bridge::SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void FrmMain::OnProgress(int terminal, int terminals, long records) {
    lblProgress_->setText(ProgressText(terminal, terminals, records));
    lblProgress_->show();
    // The range is at least 0..1, so zero terminals still gives a valid bar. The value is clamped:
    // terminal 7 of 5 shows 5, and terminal 3 of 0 shows 1.
    prgTerminals_->setRange(0, std::max(terminals, 1));
    prgTerminals_->setValue(std::clamp(terminal, 0, std::max(terminals, 1)));
    prgTerminals_->show();
}

void FrmMain::cmdSelectAll_Click() { bridge::SetAllChecked(true); }

void FrmMain::cmdSelectNone_Click() { bridge::SetAllChecked(false); }

void FrmMain::cmdDownloadRecords_Click() {
    RunOperation([] { bridge::DownloadRun(); }, Where::OffThreadStoppable);
}

void FrmMain::cmdStop_Click() {
    if (!stoppable_) return;
    bridge::RequestStop();
    // Heard: the run ends after the terminal in hand and says so.
    cmdStop_->setEnabled(false);
}

void FrmMain::cmdEvents_Click() {
    // Each window is built on the stack, runs modally and is destroyed when exec returns.
    if (IsBusy()) return;
    FrmEvents events(this);
    events.exec();
}

void FrmMain::Command2_Click() {
    if (IsBusy()) return;
    FrmEmp employees(this);
    employees.exec();
}

void FrmMain::cmdClearStatus_Click() { TheOperator().ClearStatus(); }

void FrmMain::mnuFile_Download_Click() {
    if (IsBusy()) return;
    // During the run these controls take the disabled state in the runner's parked state; after
    // the run they are marked enabled again.
    EnableMainControls(false);
    RunOperation([] { bridge::DownloadRun(); }, Where::OffThreadStoppable);
    EnableMainControls(true);
}

void FrmMain::ImportFile(bool usb) {
    // Checked before the file dialog, so no file is asked for during a run; a cancelled choice
    // does nothing.
    if (IsBusy()) return;
    const auto path = TheOperator().ChooseFile(kDatFilter);
    if (!path) return;
    RunOperation([&] {
        if (usb) bridge::UsbImport(*path);
        else bridge::PlainImport(*path);
    });
}

void FrmMain::mnuFile_USB_Click() { ImportFile(true); }
void FrmMain::mnu_FileExport_Click() { ImportFile(false); }

void FrmMain::mnuTR_Connect_Click() {
    RunOperation([] { bridge::TRconnect(); });
}

void FrmMain::mnuTR_disconnect_Click() {
    RunOperation([] { bridge::Disconnect(); });
}

void FrmMain::mnuTR_setDT_Click() {
    if (IsBusy()) return;
    EnableMainControls(false);
    RunOperation([this] { bridge::DateTimeUpdate([this](bool on) { EnableDownloadLater(on); }); },
                 Where::OffThreadStoppable);
    EnableMainControls(true);
}

void FrmMain::mnuTR_config_Click() {
    if (IsBusy() || endedAtOnce_) return;
    {
        FrmMngDevices window(this);
        connect(&window, &FrmMngDevices::projectsWindowRequested, this, &FrmMain::OpenProjectsWindow);
        if (window.Load()) window.exec();
    }
    // Changes made there reach the main list only now.
    RunOperation(
        [this] {
            bridge::OpenTerminalDb();
            bridge::SetupListColumns();
            ApplyColumnLayout();
            bridge::LoadTerminalList();
            bridge::CloseTerminalDb();
        },
        Where::Here);
}

void FrmMain::ShowTerminalMenu(const QPoint& globalPos) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("terminalMenu"));
    // The chosen action carries its id in data(). Dismissing the menu returns null, which gives 0,
    // and RunTerminalCommand's default does nothing.
    auto add = [&](const char* text, int id) { menu.addAction(QString::fromUtf8(text))->setData(id); };
    add(kConnect, 1);
    add(kOpenServer, 3);
    add(kDisconnect, 5);
    menu.addSeparator();
    add(kDeleteRecords, 15);
    add(kSetDateTime, 25);
    QAction* chosen = menu.exec(globalPos);
    RunTerminalCommand(chosen ? chosen->data().toInt() : 0);
}

void FrmMain::RunTerminalCommand(int id) {
    switch (id) {
        case 1: RunOperation([] { bridge::TRconnect(); }); break;
        case 3: OpenServerWindow(); break;
        case 5: RunOperation([] { bridge::Disconnect(); }); break;
        case 15: RunOperation([] { bridge::DeleteTerminalRecords(); }); break;
        case 25:
            // The list's menu runs the update without locking the main controls.
            RunOperation([this] { bridge::DateTimeUpdate([this](bool on) { EnableDownloadLater(on); }); },
                         Where::OffThreadStoppable);
            break;
        default: break;
    }
}

void FrmMain::OpenServerWindow() {
    const auto url = TerminalWebPage(Q(bridge::CurrentAddress()));
    // An address TerminalWebPage cannot turn into a page becomes a status line, written through
    // RunOperation so that a run in hand refuses it.
    if (!url) {
        RunOperation([] { ShowStatus(BadAddressLine(bridge::CurrentName())); }, Where::Here);
        return;
    }
    QDesktopServices::openUrl(*url);
}

}  // namespace varnel::gui

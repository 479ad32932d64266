/*
 * Builds the terminal management dialog as a view over the core's `mng` state machine. Every
 * click, keystroke, check and combo change is passed to `mng`. `Refresh` then reads the core back
 * into the list and every field with `syncing_` set, so the widgets' own change signals do not
 * echo back. `Control` maps the core's `Ctl` numbers to widgets; that one mapping serves the
 * runner's lock list, the enabled states and the focus. `Load` opens the core session after
 * construction, and `loaded_` makes sure `mng::Unload` runs at most once, from `reject` or the
 * destructor.
 */
#include "frm_mng_devices.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/operator.h"
#include "column_fit.h"
#include "core_bridge_mng.h"
#include "frm_device_info.h"
#include "row_icons.h"
#include "terminal_runner.h"

namespace varnel::gui {

namespace mng = bridge::mng;

namespace {

// Conversions between the core's `std::string` and Qt text; both sides use UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// `autoDefault` is off so that Enter in a field does not press whichever button a `QDialog` would
// take as its default.
QPushButton* Button(const char* name, const char* caption, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

QLineEdit* Edit(const char* name, QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    return e;
}

// One more than the number of `txtSite`, so the loops over `Control` cover numbers 0 to `txtSite`.
// Any number that `Control`'s array has no entry for yields nullptr there.
constexpr int kMngControls = static_cast<int>(mng::Ctl::txtSite) + 1;

QLabel* Caption(const char* name, const char* text, QWidget* buddy, QWidget* parent) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(QLatin1String(name));
    l->setBuddy(buddy);
    return l;
}

}  // namespace

// The management list as the core holds it; no logic of its own.
class MngListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Row and column counts come from the core on every call, so a model reset alone is enough to
    // show new core state. A valid parent gives 0, which keeps the table flat.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : mng::RowCount(); }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : mng::ColumnCount();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // A row beyond the core's present count gives an empty cell rather than asking the core
        // for it.
        if (!index.isValid() || index.row() >= mng::RowCount()) return {};
        if (role == Qt::DisplayRole) return Q(mng::Cell(index.row(), index.column()));
        // Only the first column carries an icon, looked up by the key the core gives for that row.
        if (role == Qt::DecorationRole && index.column() == 0) return RowIcon(Q(mng::IconKey(index.row())));
        // Non-centred columns align to the leading edge, which is the right side under the
        // dialog's right-to-left layout.
        if (role == Qt::TextAlignmentRole)
            return int(mng::Centred(index.column()) ? Qt::AlignCenter : (Qt::AlignLeading | Qt::AlignVCenter));
        return {};
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || section < 0 || section >= mng::ColumnCount()) return {};
        if (role == Qt::DisplayRole) return Q(mng::Header(section));
        if (role == Qt::TextAlignmentRole)
            return int(mng::Centred(section) ? Qt::AlignCenter : (Qt::AlignLeading | Qt::AlignVCenter));
        return {};
    }
    // The model holds no data, so an empty reset makes the view ask for everything again. It also
    // drops the selection, which `Refresh` sets back.
    void Reset() {
        beginResetModel();
        endResetModel();
    }
};

// The controls are built before the runner because the runner's widget list is taken from
// `Control`. `Refresh` runs here before `Load`, showing whatever state the core already has.
FrmMngDevices::FrmMngDevices(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmMngDevices"));
    setWindowTitle(QString::fromUtf8("ניהול שעוני נוכחות"));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);
    BuildControls();
    // All `kMngControls` controls go to the runner, to be locked while a command runs.
    std::vector<QWidget*> locked;
    for (int c = 0; c < kMngControls; ++c) locked.push_back(Control(c));
    runner_ = new TerminalRunner(this, std::move(locked));
    resize(900, 560);
    Refresh();
}

// Unloads only when `Load` succeeded and `reject` has not already unloaded.
FrmMngDevices::~FrmMngDevices() {
    if (loaded_) mng::Unload();
}

void FrmMngDevices::BuildControls() {
    auto* outer = new QVBoxLayout(this);

    model_ = new MngListModel(this);
    lvDevices_ = new QTreeView(this);
    lvDevices_->setObjectName(QStringLiteral("lvDevices"));
    lvDevices_->setModel(model_);
    lvDevices_->setRootIsDecorated(false);
    lvDevices_->setItemsExpandable(false);
    lvDevices_->setUniformRowHeights(true);
    lvDevices_->setAllColumnsShowFocus(true);
    lvDevices_->setSelectionMode(QAbstractItemView::SingleSelection);
    lvDevices_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvDevices_->header()->setSectionsClickable(true);
    lvDevices_->header()->setStretchLastSection(false);
    // The viewport's filter is what turns a right button release into the command menu (see
    // `eventFilter`).
    lvDevices_->viewport()->installEventFilter(this);
    outer->addWidget(lvDevices_, 1);
    // The core decides the sort column and direction; `Refresh` shows the result with the header's
    // indicator.
    connect(lvDevices_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        mng::ClickColumn(column);
        Refresh();
    });
    // `currentRowChanged` covers keyboard moves. `clicked` below also covers a click on the row
    // that is already current, which emits no change. `syncing_` drops the echo of `Refresh`'s own
    // `setCurrentIndex`.
    connect(lvDevices_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now, const QModelIndex&) {
                if (syncing_ || !now.isValid()) return;
                mng::ClickRow(now.row());
                Refresh();
            });
    connect(lvDevices_, &QTreeView::clicked, this, [this](const QModelIndex& i) {
        if (syncing_ || !i.isValid()) return;
        mng::ClickRow(i.row());
        Refresh();
    });

    // Two label-and-field pairs a line; the grid keeps a free place after
    // the check boxes for one more field.
    auto* grid = new QGridLayout;
    txtName_ = Edit("txtName", this);
    txtID_ = Edit("txtID", this);
    cmbConType_ = new QComboBox(this);
    cmbConType_->setObjectName(QStringLiteral("cmbConType"));
    cmbConType_->addItems({QString::fromUtf8("טורי"), QString::fromUtf8("רשת"), QStringLiteral("USB"),
                           QStringLiteral("push")});
    txtIP_ = Edit("txtIP", this);
    txtCom_ = Edit("txtCom", this);
    cmbBPS_ = new QComboBox(this);
    cmbBPS_->setObjectName(QStringLiteral("cmbBPS"));
    cmbBPS_->setEditable(true);
    // Editable, so a rate that is not in the list can be typed.
    cmbBPS_->addItems({"9600", "19200", "38400", "57600", "115200"});
    chkmActive_ = new QCheckBox(QString::fromUtf8("שעון פעיל"), this);
    chkmActive_->setObjectName(QStringLiteral("chkmActive"));
    chkSuprema_ = new QCheckBox(QStringLiteral("Suprema"), this);
    chkSuprema_->setObjectName(QStringLiteral("chkSuprema"));
    chkmDelRecords_ = new QCheckBox(QString::fromUtf8("בצע מחיקה כשמספר התנועות בשעון מעל"), this);
    chkmDelRecords_->setObjectName(QStringLiteral("chkmDelRecords"));
    txtDelRecords_ = Edit("txtDelRecords", this);
    txtDelRecords_->setText(QStringLiteral("1000"));
    txtDelRecords_->setMaximumWidth(90);
    // The key is a secret: typed masked, never shown back; the field only
    // says whether the terminal has one.
    txtCommKey_ = Edit("txtCommKey", this);
    txtCommKey_->setEchoMode(QLineEdit::Password);
    // At most six characters can be typed.
    txtCommKey_->setMaxLength(6);
    txtSite_ = Edit("txtSite", this);
    txtSite_->setMaxLength(64);

    grid->addWidget(Caption("lblName", "שם השעון", txtName_, this), 0, 0);
    grid->addWidget(txtName_, 0, 1);
    grid->addWidget(Caption("lblID", "מספר שעון", txtID_, this), 0, 2);
    grid->addWidget(txtID_, 0, 3);
    grid->addWidget(Caption("lblConType", "תקשורת", cmbConType_, this), 1, 0);
    grid->addWidget(cmbConType_, 1, 1);
    grid->addWidget(Caption("lblIP", "כתובת IP", txtIP_, this), 1, 2);
    grid->addWidget(txtIP_, 1, 3);
    grid->addWidget(Caption("lblCom", "COM", txtCom_, this), 2, 0);
    grid->addWidget(txtCom_, 2, 1);
    grid->addWidget(Caption("lblBPS", "קצב BPS", cmbBPS_, this), 2, 2);
    grid->addWidget(cmbBPS_, 2, 3);
    auto* checks = new QHBoxLayout;
    checks->addWidget(chkmActive_);
    checks->addWidget(chkSuprema_);
    checks->addStretch(1);
    // The check boxes take columns 0 and 1 of row 3, beside the key field.
    grid->addLayout(checks, 3, 0, 1, 2);
    grid->addWidget(Caption("lblCommKey", "מפתח תקשורת", txtCommKey_, this), 3, 2);
    grid->addWidget(txtCommKey_, 3, 3);
    auto* del = new QHBoxLayout;
    del->addWidget(chkmDelRecords_);
    del->addWidget(txtDelRecords_);
    del->addStretch(1);
    grid->addLayout(del, 4, 0, 1, 2);
    grid->addWidget(Caption("lblSite", "אתר", txtSite_, this), 4, 2);
    grid->addWidget(txtSite_, 4, 3);
    // Only the field columns stretch; the caption columns keep their natural width.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    outer->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    cmdAdd_ = Button("cmdAdd", "הוסף", this);
    cmdUpdate_ = Button("cmdUpdate", "עדכן", this);
    cmdDelete_ = Button("cmdDelete", "מחק", this);
    cmdSave_ = Button("cmdSave", "שמור", this);
    cmdCancel_ = Button("cmdCancel", "בטל", this);
    cmdGetDeviceInfo_ = Button("cmdGetDeviceInfo", "נתוני שעון", this);
    cmdSetParams_ = Button("cmdSetParams", "קבע פרמטרים", this);
    cmdClose_ = Button("cmdClose", "סגור", this);
    for (QPushButton* b : {cmdAdd_, cmdUpdate_, cmdDelete_, cmdSave_, cmdCancel_}) buttons->addWidget(b);
    buttons->addStretch(1);
    for (QPushButton* b : {cmdGetDeviceInfo_, cmdSetParams_, cmdClose_}) buttons->addWidget(b);
    outer->addLayout(buttons);

    // Wraps a core action so that its button calls it and then rereads the core. For example,
    // `cmdSave_` runs `mng::Save` and then `Refresh`.
    auto handler = [this](void (*f)()) {
        return [this, f] {
            f();
            Refresh();
        };
    };
    connect(cmdAdd_, &QPushButton::clicked, this, handler(&mng::Add));
    connect(cmdUpdate_, &QPushButton::clicked, this, handler(&mng::Update));
    connect(cmdSave_, &QPushButton::clicked, this, handler(&mng::Save));
    connect(cmdCancel_, &QPushButton::clicked, this, handler(&mng::Cancel));
    connect(cmdDelete_, &QPushButton::clicked, this, handler(&mng::Delete));
    connect(cmdGetDeviceInfo_, &QPushButton::clicked, this, &FrmMngDevices::OpenDeviceInfo);
    // The close button goes through `reject`, so it meets the same busy and pending-edit refusals
    // as Escape.
    connect(cmdClose_, &QPushButton::clicked, this, &FrmMngDevices::reject);
    // "קבע פרמטרים" and the delete-above check box are part of the window
    // and follow its modes, but carry nothing yet.

    auto typed = [this](QLineEdit* e, mng::Field f) {
        // Each keystroke reaches the core at once. While `syncing_` is set, the `setText` calls in
        // `Refresh`, which also emit `textChanged`, are ignored.
        connect(e, &QLineEdit::textChanged, this, [this, f](const QString& t) {
            if (!syncing_) mng::SetFieldText(f, S(t));
        });
    };
    typed(txtName_, mng::Field::Name);
    typed(txtID_, mng::Field::Machine);
    typed(txtIP_, mng::Field::Ip);
    typed(txtCom_, mng::Field::Com);
    typed(txtSite_, mng::Field::Site);
    connect(txtCommKey_, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (!syncing_) mng::SetCommKeyEntry(S(t));
    });
    connect(cmbBPS_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (!syncing_) mng::SetFieldText(mng::Field::Baud, S(t));
    });
    // The chosen text is stored first. `ConnectionTypeClicked` then lets the core settle what
    // follows from it, and `Refresh` shows the new enabled fields.
    connect(cmbConType_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (syncing_) return;
        mng::SetFieldText(mng::Field::ConnectionType, S(t));
        mng::ConnectionTypeClicked();
        Refresh();
    });
    connect(chkmActive_, &QCheckBox::toggled, this, [this](bool on) {
        if (!syncing_) mng::SetActiveChecked(on);
    });
    connect(chkSuprema_, &QCheckBox::toggled, this, [this](bool on) {
        if (!syncing_) mng::SetSupremaChecked(on);
    });
}

// `loaded_` is set before `mng::Load`, and on failure the session is unloaded all the same and the
// flag is cleared, so no later `Unload` follows.
bool FrmMngDevices::Load() {
    std::string error;
    loaded_ = true;
    if (!mng::Load(error)) {
        TheOperator().Message(MessageBoxSpec{error, kProgramTitle, MessageIcon::Critical, true});
        mng::Unload();
        loaded_ = false;
        return false;
    }
    // Command 9 of the core reaches the owner through `projectsWindowRequested`.
    mng::SetProjectsOpener([this] { emit projectsWindowRequested(); });
    // Polishing and activating the layout first gives the view its real width before the column
    // shares are turned into pixels.
    ensurePolished();
    if (layout()) layout()->activate();
    Refresh();
    ApplyColumnLayout();
    return true;
}

// The core gives a fraction of the width for each column; `ApplyColumnShares` applies them to the
// view.
void FrmMngDevices::ApplyColumnLayout() {
    std::vector<double> shares;
    for (int c = 0; c < model_->columnCount(); ++c) shares.push_back(mng::WidthFraction(c));
    ApplyColumnShares(lvDevices_, shares);
}

// The array's order must follow the `mng::Ctl` numbering: index 0 is the list and 20 is
// `txtSite_`. A number outside it gives nullptr, which every caller here checks.
QWidget* FrmMngDevices::Control(int ctl) const {
    QWidget* const controls[] = {lvDevices_,      txtName_,   txtID_,     cmbConType_,      txtIP_,
                                 txtCom_,         cmbBPS_,    chkmActive_, chkSuprema_,     chkmDelRecords_,
                                 txtDelRecords_,  cmdAdd_,    cmdUpdate_, cmdDelete_,       cmdSave_,
                                 cmdCancel_,      cmdGetDeviceInfo_,      cmdSetParams_,    cmdClose_,
                                 txtCommKey_,     txtSite_};
    if (ctl < 0 || ctl >= static_cast<int>(std::size(controls))) return nullptr;
    return controls[ctl];
}

void FrmMngDevices::Refresh() {
    syncing_ = true;
    model_->Reset();
    QHeaderView* header = lvDevices_->header();
    // A negative sort column means the list is unsorted, and the indicator is hidden.
    header->setSortIndicatorShown(mng::SortColumn() >= 0);
    if (mng::SortColumn() >= 0)
        header->setSortIndicator(mng::SortColumn(), mng::SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
    const int row = mng::SelectedRow();
    // A selected row the list does not have, such as -1 or a row past the end, clears the
    // selection.
    if (row >= 0 && row < model_->rowCount()) {
        const QModelIndex i = model_->index(row, 0);
        lvDevices_->selectionModel()->setCurrentIndex(i,
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        lvDevices_->scrollTo(i);
    } else {
        lvDevices_->selectionModel()->clear();
    }

    txtName_->setText(Q(mng::FieldText(mng::Field::Name)));
    txtID_->setText(Q(mng::FieldText(mng::Field::Machine)));
    // Text that is not one of the four items gives -1 from `findText`, which leaves the combo with
    // no current item.
    cmbConType_->setCurrentIndex(cmbConType_->findText(Q(mng::FieldText(mng::Field::ConnectionType))));
    txtIP_->setText(Q(mng::FieldText(mng::Field::Ip)));
    txtCom_->setText(Q(mng::FieldText(mng::Field::Com)));
    cmbBPS_->setCurrentText(Q(mng::FieldText(mng::Field::Baud)));
    chkmActive_->setChecked(mng::ActiveChecked());
    chkSuprema_->setChecked(mng::SupremaChecked());
    // Shows only what the operator has typed in this session. The placeholder says whether the
    // terminal already has a key.
    txtCommKey_->setText(Q(mng::CommKeyEntry()));
    txtCommKey_->setPlaceholderText(QString::fromUtf8(mng::CommKeySet() ? "מוגדר" : "לא מוגדר"));
    txtSite_->setText(Q(mng::FieldText(mng::Field::Site)));

    // The core decides the enabled state of every control by its `Ctl` number.
    for (int c = 0; c < kMngControls; ++c)
        if (QWidget* w = Control(c)) w->setEnabled(mng::Enabled(static_cast<mng::Ctl>(c)));
    // A focus number that names no control leaves the focus where it is.
    if (QWidget* w = Control(mng::TakeFocus())) w->setFocus();
    syncing_ = false;
}

bool FrmMngDevices::eventFilter(QObject* watched, QEvent* e) {
    // Acts on the right button's release, and only while the list is enabled and no command runs.
    // Returning true keeps the event from the view.
    if (watched == lvDevices_->viewport() && e->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::RightButton && lvDevices_->isEnabled() && !Busy()) {
            ShowCommandMenu(me->globalPosition().toPoint());
            return true;
        }
    }
    return QDialog::eventFilter(watched, e);
}

void FrmMngDevices::ShowCommandMenu(const QPoint& globalPos) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("terminalCommandMenu"));
    // The entries and their ids come from the core; each id is stored in its action's data.
    for (const auto& [id, text] : mng::MenuEntries()) menu.addAction(Q(text))->setData(id);
    QAction* chosen = menu.exec(globalPos);
    // A dismissed menu returns no action, which becomes id 0 and does nothing.
    RunCommand(chosen ? chosen->data().toInt() : 0);
}

void FrmMngDevices::RunCommand(int id) {
    if (id == 0 || Busy()) return;
    // Returns once the command has ended, so `Refresh` then shows the state that the command left.
    runner_->Run([id] { mng::RunCommand(id); });
    Refresh();
}

bool FrmMngDevices::Busy() const { return runner_->Busy(); }

void FrmMngDevices::OpenDeviceInfo() {
    FrmDeviceInfo info(this);
    info.exec();
}

// Refused while a command runs, or while the core refuses to close with an edit pending. Otherwise
// the session is unloaded once before the dialog closes.
void FrmMngDevices::reject() {
    if (Busy()) return;
    if (loaded_ && !mng::MayClose()) return;
    if (loaded_) mng::Unload();
    loaded_ = false;
    QDialog::reject();
}

}  // namespace varnel::gui

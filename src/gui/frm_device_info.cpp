#include "frm_device_info.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core_bridge_mng.h"
#include "terminal_runner.h"

namespace varnel::gui {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The list's column widths were given in twips (15 to a pixel).
constexpr int kStatusWidth = 4750 / 15;
constexpr int kValueWidth = 1950 / 15;

}  // namespace

FrmDeviceInfo::FrmDeviceInfo(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmDeviceInfo"));
    setWindowTitle(QString::fromUtf8("נתוני שעון"));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    lblmName_ = new QLabel(this);
    lblmName_->setObjectName(QStringLiteral("lblmName"));
    lblConnectionStatus_ = new QLabel(this);
    lblConnectionStatus_->setObjectName(QStringLiteral("lblConnectionStatus"));
    outer->addWidget(lblmName_);
    outer->addWidget(lblConnectionStatus_);

    lstvDeviceInfo_ = new QTreeWidget(this);
    lstvDeviceInfo_->setObjectName(QStringLiteral("lstvDeviceInfo"));
    lstvDeviceInfo_->setRootIsDecorated(false);
    lstvDeviceInfo_->setUniformRowHeights(true);
    lstvDeviceInfo_->setColumnCount(0);
    lstvDeviceInfo_->header()->setStretchLastSection(true);
    // Labels and values are English texts of the terminal: they read left to right.
    lstvDeviceInfo_->setLayoutDirection(Qt::LeftToRight);
    outer->addWidget(lstvDeviceInfo_, 1);

    auto* buttons = new QHBoxLayout;
    cmdGet_ = new QPushButton(QString::fromUtf8("קרא נתונים"), this);
    cmdGet_->setObjectName(QStringLiteral("cmdGet"));
    cmdGet_->setAutoDefault(false);
    cmdClose_ = new QPushButton(QString::fromUtf8("סגור"), this);
    cmdClose_->setObjectName(QStringLiteral("cmdClose"));
    cmdClose_->setAutoDefault(false);
    buttons->addWidget(cmdGet_);
    buttons->addStretch(1);
    buttons->addWidget(cmdClose_);
    outer->addLayout(buttons);
    connect(cmdGet_, &QPushButton::clicked, this, &FrmDeviceInfo::GetDeviceInfo);
    connect(cmdClose_, &QPushButton::clicked, this, &FrmDeviceInfo::reject);
    resize(kStatusWidth + kValueWidth + 60, 620);
    runner_ = new TerminalRunner(this, {cmdGet_, cmdClose_});
}

bool FrmDeviceInfo::Reading() const { return runner_->Busy(); }

void FrmDeviceInfo::GetDeviceInfo() {
    if (Reading()) return;
    lstvDeviceInfo_->clear();
    lstvDeviceInfo_->setHeaderLabels({QStringLiteral("Status"), QStringLiteral("Value")});
    lstvDeviceInfo_->header()->resizeSection(0, kStatusWidth);
    lstvDeviceInfo_->header()->resizeSection(1, kValueWidth);

    // The read runs on the runner's thread; what it shows is posted here,
    // in the order it came, and has all arrived when Run returns.
    auto here = [this](std::function<void()> show) {
        QMetaObject::invokeMethod(this, std::move(show), Qt::QueuedConnection);
    };
    bridge::mng::InfoView view;
    view.nameLabel = [this, here](const std::string& t) { here([this, t] { lblmName_->setText(Q(t)); }); };
    view.connectionStatus = [this, here](const std::string& t) {
        here([this, t] { lblConnectionStatus_->setText(Q(t)); });
    };
    view.clearRows = [this, here] { here([this] { lstvDeviceInfo_->clear(); }); };
    view.addRow = [this, here](const std::string& label, const std::string& value) {
        here([this, label, value] {
            auto* item = new QTreeWidgetItem(lstvDeviceInfo_, {Q(label), Q(value)});
            lstvDeviceInfo_->scrollToItem(item);
        });
    };
    runner_->Run([&view] { bridge::mng::ReadDeviceInfo(view); });
}

void FrmDeviceInfo::reject() {
    // A read under way holds the window until it ends.
    if (Reading()) return;
    QDialog::reject();
}

}  // namespace varnel::gui

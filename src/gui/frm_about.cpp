#include "frm_about.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core_bridge_tools.h"
#include "row_icons.h"

namespace varnel::gui {

FrmAbout::FrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QString::fromUtf8("אודות"));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);
    auto* v = new QVBoxLayout(this);
    auto label = [this, v](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->setAlignment(Qt::AlignCenter);
        v->addWidget(l);
        return l;
    };
    auto* logo = label("imgLogo", QString());
    logo->setPixmap(LogoPixmap(56));
    QLabel* product = label("lblPhysMaint", QString::fromUtf8(bridge::AboutProduct()));
    QFont pf = product->font();
    pf.setBold(true);
    pf.setPointSizeF(pf.pointSizeF() * 1.4);
    product->setFont(pf);
    label("Label1", QString::fromStdString(bridge::ProgramVersion()));
    label("lbl1", QString::fromUtf8(bridge::AboutMaker()));
    label("lblSDKver", QString::fromStdString(bridge::SdkVersionLine()));
    auto* close = new QPushButton(QString::fromUtf8("סגור"), this);
    close->setObjectName(QStringLiteral("cmdClose"));
    v->addWidget(close);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(320);
}

}  // namespace varnel::gui

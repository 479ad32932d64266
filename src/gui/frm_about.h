#pragma once
// frmAbout: the program's version and the ZK client's version text.
#include <QDialog>

namespace varnel::gui {

class FrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit FrmAbout(QWidget* parent = nullptr);
};

}  // namespace varnel::gui

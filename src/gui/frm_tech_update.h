#pragma once
// frmTechUpdate: the technician's one-press set-up of the terminal at an IP
// address, on a connection of the window's own.
#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace varnel::gui {

namespace bridge {
class TechnicianLink;
}

class FrmTechUpdate : public QDialog {
    Q_OBJECT
public:
    explicit FrmTechUpdate(QWidget* parent = nullptr);
    ~FrmTechUpdate() override;

public slots:
    void cmdUpdate_Click();

private:
    QLineEdit* txtIP_ = nullptr;
    QPushButton* cmdUpdate_ = nullptr;
    QLabel* lblInfo_ = nullptr;
    std::unique_ptr<bridge::TechnicianLink> link_;
};

}  // namespace varnel::gui

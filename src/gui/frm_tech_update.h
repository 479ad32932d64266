#pragma once
// frmTechUpdate: the technician's one-press set-up of the terminal at an IP
// address, on a connection of the window's own, run on the window's runner.
#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace varnel::gui {

namespace bridge {
class TechnicianLink;
}
class TerminalRunner;

class FrmTechUpdate : public QDialog {
    Q_OBJECT
public:
    explicit FrmTechUpdate(QWidget* parent = nullptr);
    ~FrmTechUpdate() override;

    // True while a press (or the closing disconnect) runs.
    bool Busy() const;

public slots:
    void cmdUpdate_Click();
    // Closing ends the window's connection, off the window's thread.
    void done(int r) override;

private:
    QLineEdit* txtIP_ = nullptr;
    QPushButton* cmdUpdate_ = nullptr;
    QLabel* lblInfo_ = nullptr;
    std::unique_ptr<bridge::TechnicianLink> link_;
    TerminalRunner* runner_ = nullptr;
};

}  // namespace varnel::gui

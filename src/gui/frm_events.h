#pragma once
// frmEvents: the current terminal's live events, newest line on top, and
// the enrollment of a new employee's fingers. Its own connection reads the
// terminal off the user-interface thread (core_bridge_people.h); lines are
// handed back to this thread.
#include <QDialog>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace varnel::gui {

namespace bridge {
class LiveEventsHandle;
}

class FrmEvents : public QDialog {
    Q_OBJECT
public:
    explicit FrmEvents(QWidget* parent = nullptr);
    ~FrmEvents() override;

public slots:
    void cmdClearEvents_Click();
    void Command1_Click();
    void cmdEnroll_Click();
    // Puts `line` at the top of txtEvent.
    void AddLine(const QString& line);

protected:
    void done(int r) override;

private:
    void ShowPanel(bool shown);

    QPlainTextEdit* txtEvent_ = nullptr;
    QPushButton* cmdClearEvents_ = nullptr;
    QPushButton* command1_ = nullptr;
    QLabel* lblEmpNum_ = nullptr;
    QLabel* lblEmpName_ = nullptr;
    QLabel* lblFPcount_ = nullptr;
    QLabel* lblPrivilege_ = nullptr;
    QLineEdit* txtEmpNum_ = nullptr;
    QLineEdit* txtEmpName_ = nullptr;
    QLineEdit* txtFPcount_ = nullptr;
    QComboBox* cmbPrivilege_ = nullptr;
    QPushButton* cmdEnroll_ = nullptr;
    QTimer* timer1_ = nullptr;
    std::unique_ptr<bridge::LiveEventsHandle> live_;
};

}  // namespace varnel::gui

#pragma once
// frmEvents: the current terminal's live events, newest line on top, and
// the enrollment of a new employee's fingers. Its own connection reads the
// terminal off the user-interface thread (core_bridge_people.h); lines are
// handed back to this thread. Opening it (which ends the program's own
// connection) and closing it (which waits for the reader to end) run on the
// window's runner, so a silent terminal never stops the window painting.
#include <QDialog>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace varnel::gui {

class TerminalRunner;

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

public:
    // True while the connection is being opened or closed.
    bool Busy() const;
    // Opens the window's own connection (once, when first shown; again
    // does nothing).
    void Connect();

protected:
    void done(int r) override;
    void showEvent(QShowEvent* e) override;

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
    TerminalRunner* runner_ = nullptr;
    bool connectAsked_ = false;
};

}  // namespace varnel::gui

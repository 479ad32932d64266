#pragma once
// frmMngDevices: the terminal management window. Adds, edits and deletes
// rows of the terminal table through the core's state machine, sends the
// right-click terminal commands, and opens the device information window.
// Shows the core's state and forwards clicks and typing; decides nothing.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace varnel::gui {

class MngListModel;
class TerminalRunner;

class FrmMngDevices : public QDialog {
    Q_OBJECT
public:
    explicit FrmMngDevices(QWidget* parent = nullptr);
    ~FrmMngDevices() override;

    // The window's load: its own connection to the table, the list, the
    // first row. False (having said why) when the table cannot be read.
    bool Load();

    // The right-click menu at `globalPos`; runs the chosen command.
    void ShowCommandMenu(const QPoint& globalPos);
    // Runs command `id` of that menu (0 does nothing) on the window's
    // runner: the window stays painted and locked until it has ended.
    void RunCommand(int id);
    // True while a command runs.
    bool Busy() const;

public slots:
    // Closing goes through the core's refusal while an edit is pending.
    void reject() override;

signals:
    // Command 9, "ניהול פרויקטים", once its session is open: whoever owns
    // the projects window shows it (modal) from here.
    void projectsWindowRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildControls();
    // Shows the core's state: list, fields, enabled states, selection, focus.
    void Refresh();
    void ApplyColumnLayout();
    void OpenDeviceInfo();
    QWidget* Control(int ctl) const;

    QTreeView* lvDevices_ = nullptr;
    MngListModel* model_ = nullptr;
    QLineEdit* txtName_ = nullptr;
    QLineEdit* txtID_ = nullptr;
    QComboBox* cmbConType_ = nullptr;
    QLineEdit* txtIP_ = nullptr;
    QLineEdit* txtCom_ = nullptr;
    QComboBox* cmbBPS_ = nullptr;
    QCheckBox* chkmActive_ = nullptr;
    QCheckBox* chkSuprema_ = nullptr;
    QCheckBox* chkmDelRecords_ = nullptr;
    QLineEdit* txtDelRecords_ = nullptr;
    QPushButton* cmdAdd_ = nullptr;
    QPushButton* cmdUpdate_ = nullptr;
    QPushButton* cmdDelete_ = nullptr;
    QPushButton* cmdSave_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
    QPushButton* cmdGetDeviceInfo_ = nullptr;
    QPushButton* cmdSetParams_ = nullptr;
    QPushButton* cmdClose_ = nullptr;
    QLineEdit* txtCommKey_ = nullptr;
    QLineEdit* txtSite_ = nullptr;
    TerminalRunner* runner_ = nullptr;
    bool syncing_ = false;  // widgets follow the core, not the operator
    bool loaded_ = false;
};

}  // namespace varnel::gui

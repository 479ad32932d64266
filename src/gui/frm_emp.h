#pragma once
// frmEmp: the employees of tblEmp and of the current terminal; adds,
// changes or deletes one employee there. Widgets and their wiring only: the
// work is the core's (core_bridge_people.h), run off the window's thread.
#include <QDialog>
#include <vector>

#include "people/employees.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace varnel::gui {

class TerminalRunner;

class FrmEmp : public QDialog {
    Q_OBJECT
public:
    explicit FrmEmp(QWidget* parent = nullptr);

public slots:
    void cmdGetUsers_Click();
    void cmdAdd_Click();
    void cmdUpdate_Click();
    void cmdSave_Click();
    void cmdCancel_Click();
    void cmdDelete_Click();
    void cmdClose_Click();

public:
    // True while a terminal operation of the window runs.
    bool Busy() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void ShowRows(const std::vector<EmployeeRow>& rows);
    void SelectRow(int row);
    void FillFields(int row);
    void ClearFields();
    // The window's three states, by which controls are enabled.
    void SetFieldsEnabled(bool enabled);
    void Editing();
    void LeaveEditing();

    QTreeWidget* lvEmp_ = nullptr;
    QLineEdit* txtID_ = nullptr;
    QLineEdit* txtName_ = nullptr;
    QLineEdit* txtPass_ = nullptr;
    QComboBox* cmbPriv_ = nullptr;
    QLineEdit* txtCard_ = nullptr;
    QPushButton* cmdGetUsers_ = nullptr;
    QPushButton* cmdAdd_ = nullptr;
    QPushButton* cmdUpdate_ = nullptr;
    QPushButton* cmdSave_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
    QPushButton* cmdDelete_ = nullptr;
    QPushButton* cmdClose_ = nullptr;
    QLabel* lblinfo_ = nullptr;
    // Every talk with the terminal (download, save, delete, the closing
    // disconnect) runs here, the window locked meanwhile.
    TerminalRunner* runner_ = nullptr;
    std::vector<EmployeeRow> rows_;  // the list's rows, passwords with them
};

}  // namespace varnel::gui

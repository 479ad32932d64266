#pragma once
// frmBackUp: a consistent copy of the database, DB_BackUP.sqlite, into a
// folder the operator chooses.
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace varnel::gui {

class FrmBackUp : public QDialog {
    Q_OBJECT
public:
    explicit FrmBackUp(QWidget* parent = nullptr);

public slots:
    void cmdBrowse_Click();
    void cmdsave_Click();

private:
    QLineEdit* dirlist_ = nullptr;
    QPushButton* cmdBrowse_ = nullptr;
    QPushButton* cmdsave_ = nullptr;
    QPushButton* command1_ = nullptr;
};

}  // namespace varnel::gui

#pragma once
// frmProjects: the project (work) codes kept on the current terminal, over
// the session its opener connected, read and written on the window's runner. Three display modes: neutral, adding
// (code and number with "הוסף"), deleting (code with "מחק" and "מחיקת כל
// הפרוייקטים").
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace varnel::gui {

class TerminalRunner;

class FrmProjects : public QDialog {
    Q_OBJECT
public:
    explicit FrmProjects(QWidget* parent = nullptr);

public slots:
    void cmdShowProj_Click();
    void cmdSetProj_Click();
    void cmdProjUpdate_Click();
    void cmdDelProj_Click();
    void cmdDelProjUpdate_Click();
    void cmdDelAllProj_Click();

public:
    // True while the terminal is being read or written.
    bool Busy() const;

private:
    void HideInputs();
    void SetStatus(const std::string& text);

    QLabel* lblTitle_ = nullptr;
    QPushButton* cmdShowProj_ = nullptr;
    QPushButton* cmdSetProj_ = nullptr;
    QPushButton* cmdDelProj_ = nullptr;
    QLabel* lblProjID_ = nullptr;
    QLineEdit* txtProjID_ = nullptr;
    QLabel* lblProjNum_ = nullptr;
    QLineEdit* txtProjNum_ = nullptr;
    QLabel* lbl1_ = nullptr;
    QPushButton* cmdProjUpdate_ = nullptr;
    QPushButton* cmdDelProjUpdate_ = nullptr;
    QPushButton* cmdDelAllProj_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    TerminalRunner* runner_ = nullptr;
};

}  // namespace varnel::gui

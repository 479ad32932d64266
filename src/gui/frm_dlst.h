#pragma once
// frmDLST: the start and end of summer time, each a date and an HHMM time.
// OK checks them and closes with the two moments; any other close sends
// nothing.
#include <QDialog>
#include <string>

class QDateEdit;
class QLineEdit;
class QPushButton;

namespace varnel::gui {

class FrmDLST : public QDialog {
    Q_OBJECT
public:
    // The date pickers open on the summer-time dates of `year`.
    explicit FrmDLST(int year, QWidget* parent = nullptr);

    bool Confirmed() const { return confirmed_; }
    // MMDDhhmm texts, set by OK.
    const std::string& StartMoment() const { return start_; }
    const std::string& EndMoment() const { return end_; }

public slots:
    void cmdOK_Click();

private:
    QDateEdit* dStart_ = nullptr;
    QDateEdit* dEnd_ = nullptr;
    QLineEdit* txtstime_ = nullptr;
    QLineEdit* txtetime_ = nullptr;
    QPushButton* cmdOK_ = nullptr;
    bool confirmed_ = false;
    std::string start_, end_;
};

}  // namespace varnel::gui

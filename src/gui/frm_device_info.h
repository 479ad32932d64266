#pragma once
// frmDeviceInfo: the current terminal's identity and parameters, read on
// "קרא נתונים" on the window's runner: rows appear as they are read, and
// both buttons and closing wait while a read runs.
#include <QDialog>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace varnel::gui {

class TerminalRunner;

class FrmDeviceInfo : public QDialog {
    Q_OBJECT
public:
    explicit FrmDeviceInfo(QWidget* parent = nullptr);

    // "קרא נתונים".
    void GetDeviceInfo();
    bool Reading() const;

public slots:
    void reject() override;

private:
    QLabel* lblmName_ = nullptr;
    QLabel* lblConnectionStatus_ = nullptr;
    QTreeWidget* lstvDeviceInfo_ = nullptr;
    QPushButton* cmdGet_ = nullptr;
    QPushButton* cmdClose_ = nullptr;
    TerminalRunner* runner_ = nullptr;
};

}  // namespace varnel::gui

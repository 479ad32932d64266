#pragma once
// frmMain: the program's main window. Its start-up is the program's
// start-up and its unload the program's end. It shows the core's terminal
// list and status lines and starts the core's procedures; it decides nothing
// itself beyond which procedure a control starts.
#include <QMainWindow>
#include <functional>
#include <memory>

#include "qt_operator.h"

class QAction;
class QKeyEvent;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace varnel::gui {

class TerminalListModel;
class TerminalRunner;

// Centres `window` on its screen.
void CenterForm(QWidget* window);

class FrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit FrmMain(QWidget* parent = nullptr);
    ~FrmMain() override;

    enum class StartResult { WaitForOperator, EndedAtOnce };
    // The start-up steps, in order. For "/AUTO" and "/USB" it runs the job
    // and returns EndedAtOnce: the caller ends the program without any
    // unload step. Throws what the core throws when the database cannot be
    // opened or a job ends the program.
    StartResult Startup();

    // Enabled state of the list, "בחר הכל", "בטל בחירה", "הורד נתונים" and
    // "נקה סטטוס"; nothing else.
    void EnableMainControls(bool enabled);

    // True while a terminal operation runs.
    bool IsBusy() const;
    // True while a run the operator may stop (download, date/time update) is
    // in hand: "עצור" is shown and Escape stops it.
    bool IsStoppable() const { return stoppable_; }

    // Right-click menu of the list at `globalPos`; runs the chosen command.
    void ShowTerminalMenu(const QPoint& globalPos);
    // Runs one command of the list's menu (1, 3, 5, 15, 25; 0 does nothing).
    void RunTerminalCommand(int id);

    // "פעולות נוספות": its pop-up menu at `globalPos`, and one of its
    // commands (1 summer time; 3, 5 and 0 nothing).
    void ShowMoreOpMenu(const QPoint& globalPos);
    void RunMoreOpCommand(int id);

public slots:
    void cmdSelectAll_Click();
    void cmdSelectNone_Click();
    void cmdDownloadRecords_Click();
    void cmdClearStatus_Click();
    // Asks the run in hand to end after the terminal it is handling.
    void cmdStop_Click();
    void cmdEvents_Click();   // the live event window, modal
    void Command2_Click();    // the employee window, modal
    void mnuFile_Download_Click();
    void mnuFile_USB_Click();
    void mnu_FileExport_Click();
    void mnuTR_Connect_Click();
    void mnuTR_disconnect_Click();
    void mnuTR_setDT_Click();
    void CMDmoreOp_Click();
    void Command1_Click();
    void mnuDB_Backup_Click();
    void mnuHelp_About_Click();
    // "עדכון שעונים": the terminal management window, modal; the list is
    // rebuilt from the table when it closes.
    void mnuTR_config_Click();
    // The projects window over the management window (its command 9, which
    // has opened the session first).
    void OpenProjectsWindow();

signals:
    // A procedure ended the program at once (its message has been shown).
    void endedAtOnce(int exitCode);

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    class BusyScope;
    friend class BusyScope;

    void BuildControls();
    void BuildMenus();
    void ApplyColumnLayout();
    void SyncCurrentRow();
    void OnHeaderClicked(int column);
    void ShowSortIndicator();
    void OnListChanged(int change, int row);
    void OnProgress(int terminal, int terminals, long records);
    void SetControlEnabled(QWidget* w, bool enabled);
    void OpenServerWindow();
    void ImportFile(bool usb);
    void LogStartOnce();
    // Where an operation runs: terminal work on a thread of its own (the
    // window stays alive; a run may be stoppable), work on the widgets here.
    enum class Where { OffThread, OffThreadStoppable, Here };
    // Runs an operation on the window's runner, with the window locked
    // against a second one, and returns when it has ended; a program-ending
    // failure ends the program, any other is reported.
    void RunOperation(const std::function<void()>& op, Where where = Where::OffThread);
    // The download run's date/time update asks for the download button; the
    // request may come from the operation's thread.
    void EnableDownloadLater(bool enabled);
    void OnListChangedAnyThread(int change, int row);
    void ConnectToolControls();

    QLabel* lblHead_ = nullptr;
    QLabel* image1_ = nullptr;
    QTreeView* lvDevices_ = nullptr;
    TerminalListModel* model_ = nullptr;
    QPushButton* cmdSelectAll_ = nullptr;
    QPushButton* cmdSelectNone_ = nullptr;
    QPushButton* cmdDownloadRecords_ = nullptr;
    QPushButton* cmdStop_ = nullptr;
    QPlainTextEdit* txtStatus_ = nullptr;
    QPushButton* cmdClearStatus_ = nullptr;
    QPushButton* cmdMoreOp_ = nullptr;
    QPushButton* cmdEvents_ = nullptr;
    QPushButton* command2_ = nullptr;
    QPushButton* command1_ = nullptr;
    QLabel* lblProgress_ = nullptr;
    QProgressBar* prgTerminals_ = nullptr;

    std::unique_ptr<QtOperator> operator_;
    TerminalRunner* runner_ = nullptr;
    bool started_ = false;            // the start line has been written
    bool startupDone_ = false;        // interactive start-up finished
    bool activatedEarly_ = false;     // activated before start-up finished
    bool syncingSelection_ = false;   // the view follows the core, not the user
    bool endedAtOnce_ = false;
    bool stoppable_ = false;
    int busyScopes_ = 0;
};

}  // namespace varnel::gui

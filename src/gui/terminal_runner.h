#pragma once
// The one way a window talks to a terminal: the operation runs on a thread
// of its own (off_ui_thread.h) while the window's thread keeps painting and
// running its timers; the window's controls are locked against a second
// operation and the window does not close until it has ended. Run returns
// once the operation has ended, so what it hands back is read on the
// window's thread, as after a plain call.
#include <QObject>
#include <QPointer>
#include <functional>
#include <utility>
#include <vector>

class QWidget;

namespace varnel::gui {

class TerminalRunner : public QObject {
public:
    // `window` is the window whose close (and, for a dialog, Escape) waits
    // while an operation runs; `locked` are the controls disabled meanwhile.
    TerminalRunner(QWidget* window, std::vector<QWidget*> locked);
    ~TerminalRunner() override;

    // Locks the controls for its life; locks nest. The controls come back
    // as they were, or as SetEnabled asked meanwhile.
    class Lock {
    public:
        explicit Lock(TerminalRunner& runner);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        TerminalRunner& runner_;
    };

    bool Busy() const { return depth_ > 0; }

    enum class Where { OffThread, Here };
    // Runs `op` with the controls locked; false when one of this runner's
    // operations is already running (nothing is run) or `op` failed. A
    // failure is shown in a message box; ProgramEnd goes to the program-end
    // handler, or to the caller when none is set. `Here` is for work on
    // widgets, which stays on this thread.
    bool Run(const std::function<void()>& op, Where where = Where::OffThread);
    // As Run, inside a Lock the caller holds (a window that shows more
    // while busy than its locked controls).
    bool RunLocked(const std::function<void()>& op, Where where = Where::OffThread);

    // Sets a control's enabled state; while locked the state is kept and
    // applied when the lock ends.
    void SetEnabled(QWidget* control, bool enabled);

    // True once after an operation during which a close (or Escape) was
    // refused: a window whose operation the operator did not start himself
    // (the live event window's opening) closes when it has ended.
    bool TakeRefusedClose();

    // What a ProgramEnd in any window's operation does (the main window ends
    // the program); empty: it reaches the caller of Run.
    static void SetProgramEndHandler(std::function<void()> handler);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Enter();
    void Leave();

    QPointer<QWidget> window_;
    std::vector<QPointer<QWidget>> locked_;
    // Enabled states saved while locked.
    std::vector<std::pair<QPointer<QWidget>, bool>> saved_;
    int depth_ = 0;
    bool closeRefused_ = false;
};

// Runs `f` on the window's thread and waits for it: from an operation's
// thread, for what belongs to the window's thread (the objects its widgets
// read). At once when called there.
void RunOnUiThread(const std::function<void()>& f);

}  // namespace varnel::gui

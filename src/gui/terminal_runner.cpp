#include "terminal_runner.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <exception>

#include "app/errors.h"
#include "app/operator.h"
#include "off_ui_thread.h"

namespace varnel::gui {

namespace {

std::function<void()>& ProgramEndHandler() {
    static std::function<void()> handler;
    return handler;
}

}  // namespace

void TerminalRunner::SetProgramEndHandler(std::function<void()> handler) { ProgramEndHandler() = std::move(handler); }

TerminalRunner::TerminalRunner(QWidget* window, std::vector<QWidget*> locked) : QObject(window), window_(window) {
    for (QWidget* c : locked) locked_.emplace_back(c);
    if (window) window->installEventFilter(this);
}

TerminalRunner::~TerminalRunner() = default;

TerminalRunner::Lock::Lock(TerminalRunner& runner) : runner_(runner) { runner_.Enter(); }
TerminalRunner::Lock::~Lock() { runner_.Leave(); }

void TerminalRunner::Enter() {
    if (depth_++ > 0) return;
    closeRefused_ = false;
    saved_.clear();
    for (const QPointer<QWidget>& c : locked_) {
        if (!c) continue;
        saved_.emplace_back(c, c->isEnabled());
        c->setEnabled(false);
    }
}

void TerminalRunner::Leave() {
    if (--depth_ > 0) return;
    for (auto& [c, on] : saved_)
        if (c) c->setEnabled(on);
    saved_.clear();
}

bool TerminalRunner::TakeRefusedClose() {
    const bool refused = closeRefused_;
    closeRefused_ = false;
    return refused;
}

void TerminalRunner::SetEnabled(QWidget* control, bool enabled) {
    for (auto& [c, on] : saved_) {
        if (c == control) {
            on = enabled;
            return;
        }
    }
    control->setEnabled(enabled);
}

bool TerminalRunner::Run(const std::function<void()>& op, Where where) {
    if (Busy()) return false;
    Lock lock(*this);
    return RunLocked(op, where);
}

bool TerminalRunner::RunLocked(const std::function<void()>& op, Where where) {
    try {
        if (where == Where::Here) op();
        else RunOffUiThread(op);
        return true;
    } catch (const ProgramEnd&) {
        if (!ProgramEndHandler()) throw;
        ProgramEndHandler()();
    } catch (const std::exception& e) {
        TheOperator().Message(MessageBoxSpec{e.what()});
    }
    return false;
}

bool TerminalRunner::eventFilter(QObject* watched, QEvent* e) {
    if (watched == window_ && Busy()) {
        // Leaving now would cut the operation short; the window waits.
        if (e->type() == QEvent::Close) {
            e->ignore();
            closeRefused_ = true;
            return true;
        }
        if (e->type() == QEvent::KeyPress && qobject_cast<QDialog*>(window_) &&
            static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
            closeRefused_ = true;
            return true;
        }
    }
    return QObject::eventFilter(watched, e);
}

void RunOnUiThread(const std::function<void()>& f) {
    QCoreApplication* app = QCoreApplication::instance();
    if (OnUiThread() || !app) {
        f();
        return;
    }
    // A failure there is the caller's, as if it had run here.
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                f();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace varnel::gui

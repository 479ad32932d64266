#include "off_ui_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <exception>
#include <memory>

namespace varnel::gui {

bool OnUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void RunOffUiThread(const std::function<void()>& op) {
    std::exception_ptr failure;
    bool done = false;
    QEventLoop loop;
    std::unique_ptr<QThread> worker(QThread::create([&op, &failure] {
        try {
            op();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    worker->setObjectName(QStringLiteral("terminalOperation"));
    // finished comes from the worker after its last post, so the queued quit
    // arrives behind every status line and icon change the operation sent.
    QObject::connect(
        worker.get(), &QThread::finished, &loop,
        [&] {
            done = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    worker->start();
    const int exitCode = loop.exec();
    if (!done) {
        // QCoreApplication::exit ends every event loop at once, this one
        // too; the operation still has to end, and may still need this
        // thread to answer it. The exit is passed on once it has.
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::exit(exitCode);
    }
    worker->wait();
    // Anything still queued for this thread's objects (from threads the
    // operation started itself) is shown before the caller looks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace varnel::gui

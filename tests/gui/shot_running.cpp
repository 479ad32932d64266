// The main window in the middle of a download: slow terminals, the stop
// button shown, progress in the status bar, the controls locked.
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "frm_main.h"
#include "screenshot_registry.h"
#include "support/sim_fleet.h"

namespace varnel::test {
namespace {

QWidget* OpenRunning(ShotScene& s) {
    // The simulated terminals answer slowly from now on, so the picture
    // (taken half a second in) catches the run in hand.
    s.fleet->Stop();
    for (size_t i : {s.tft, s.lcd}) s.fleet->SetFaults(i, {"delay_ms=120"});
    if (!s.fleet->Start()) return nullptr;
    auto* view = s.main->findChild<QTreeView*>(QStringLiteral("lvDevices"));
    for (int row = 0; row < 4; ++row)
        view->model()->setData(view->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    auto* download = s.main->findChild<QPushButton*>(QStringLiteral("cmdDownloadRecords"));
    QTimer::singleShot(0, download, [download] { download->click(); });
    return nullptr;
}

const RegisterShot shot{"running", "the main window during a download, stop button shown", OpenRunning};

}  // namespace
}  // namespace varnel::test

// The main window after a download from its button.
#include <QPushButton>
#include <QTreeView>

#include "frm_main.h"
#include "screenshot_registry.h"

namespace varnel::test {
namespace {

QWidget* OpenMain(ShotScene& s) {
    auto* view = s.main->findChild<QTreeView*>(QStringLiteral("lvDevices"));
    for (int row = 0; row < 4; ++row)
        view->model()->setData(view->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    s.main->findChild<QPushButton*>(QStringLiteral("cmdDownloadRecords"))->click();
    return nullptr;
}

const RegisterShot shot{"main", "the main window after a download (the default)", OpenMain};

}  // namespace
}  // namespace varnel::test

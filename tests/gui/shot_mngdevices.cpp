// The terminal management window, and the device information window read
// from the simulated "TFT" terminal.
#include <QPushButton>

#include "frm_device_info.h"
#include "frm_mng_devices.h"
#include "frm_main.h"
#include "screenshot_registry.h"

namespace varnel::test {
namespace {

gui::FrmMngDevices* OpenManager(ShotScene& s) {
    auto* w = new gui::FrmMngDevices(s.main);
    w->setAttribute(Qt::WA_DeleteOnClose);
    if (!w->Load()) return nullptr;
    w->show();
    return w;
}

QWidget* OpenMngDevices(ShotScene& s) { return OpenManager(s); }

QWidget* OpenDeviceInfo(ShotScene& s) {
    gui::FrmMngDevices* manager = OpenManager(s);
    if (!manager) return nullptr;
    // The first row (the "TFT" terminal) is the current terminal.
    auto* info = new gui::FrmDeviceInfo(manager);
    info->show();
    info->GetDeviceInfo();
    return info;
}

const RegisterShot mng{"mngdevices", "the terminal management window (עדכון שעונים)", OpenMngDevices};
const RegisterShot info{"deviceinfo", "device information (נתוני שעון) read from a simulated terminal",
                        OpenDeviceInfo};

}  // namespace
}  // namespace varnel::test

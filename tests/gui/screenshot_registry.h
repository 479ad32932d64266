#pragma once
// Windows varnel_screenshot can capture, by name. A window registers itself
// from its own file tests/gui/shot_<name>.cpp (picked up by the build):
//   static const RegisterShot shot{"mngdevices", "the terminal management window", OpenIt};
// where OpenIt shows the window over the scene's main window and returns the
// widget to capture (nullptr: the whole screen).
#include <QWidget>
#include <string>
#include <vector>

namespace varnel::gui {
class FrmMain;
}

namespace varnel::test {

class SimFleet;

// What every shot starts from: a fresh application folder listing five
// terminals (three simulated: a ZK "TFT", a ZK "LCD", a Suprema; one that
// does not answer; one inactive serial one) and the main window started on it.
struct ShotScene {
    std::string home;                  // application folder, ends with "/"
    SimFleet* fleet = nullptr;
    gui::FrmMain* main = nullptr;
    size_t tft = 0, lcd = 0, suprema = 0;  // fleet indexes
};

using ShotFn = QWidget* (*)(ShotScene& scene);

struct Shot {
    const char* name;
    const char* about;
    ShotFn open;
};

struct RegisterShot {
    RegisterShot(const char* name, const char* about, ShotFn open);
};

// In name order.
std::vector<Shot> AllShots();

}  // namespace varnel::test

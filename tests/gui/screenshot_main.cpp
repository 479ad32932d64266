// varnel_screenshot: a real window of the program on a few simulated
// terminals, captured to a PNG. scripts/screenshot.sh runs it under Xvfb.
// The windows it knows register themselves (screenshot_registry.h).
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/command_line.h"
#include "frm_main.h"
#include "screenshot_registry.h"
#include "support/sim_fleet.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

using namespace varnel;
using namespace varnel::test;

namespace varnel::test {

namespace {
std::vector<Shot>& Table() {
    static std::vector<Shot> table;
    return table;
}
}  // namespace

RegisterShot::RegisterShot(const char* name, const char* about, ShotFn open) {
    Table().push_back(Shot{name, about, open});
}

std::vector<Shot> AllShots() {
    auto all = Table();
    std::sort(all.begin(), all.end(), [](const Shot& a, const Shot& b) { return std::strcmp(a.name, b.name) < 0; });
    return all;
}

}  // namespace varnel::test

namespace {

nlohmann::json ZkPunches(const char* kind, int n) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < n; ++i)
        list.push_back({{"user", std::to_string(1001 + i % 7)}, {"time", PunchTime(i * 317)}, {"state", i % 2},
                        {"verify", 1}, {"workcode", 0}});
    return {{"kind", kind}, {"punches", list}};
}

nlohmann::json SupremaLog(int n) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < n; ++i)
        list.push_back({{"event", 39}, {"tna", i % 2}, {"time", PunchTime(i * 600)}, {"user", 2001 + i}});
    return {{"device_id", 1234567}, {"device_type", 1}, {"log", list}};
}

TerminalSpec Row(int id, const char* name, const std::string& ip, const char* family = "0",
                 const char* active = "1", const char* records = "") {
    TerminalSpec t;
    t.id = id;
    t.name = name;
    t.machine = std::to_string(id);
    t.ip = ip;
    t.family = family;
    t.active = active;
    t.records = records;
    return t;
}

int Usage() {
    std::fprintf(stderr, "usage: varnel_screenshot [WINDOW] OUT.png\nWINDOW is one of:\n");
    for (const Shot& s : AllShots()) std::fprintf(stderr, "  %-12s %s\n", s.name, s.about);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const Shot& s : AllShots()) std::printf("%-12s %s\n", s.name, s.about);
        return 0;
    }
    if (argc != 2 && argc != 3) return Usage();
    const std::string name = argc == 3 ? argv[1] : "main";
    const std::string out = argv[argc - 1];
    const auto shots = AllShots();
    const auto shot = std::find_if(shots.begin(), shots.end(), [&](const Shot& s) { return name == s.name; });
    if (shot == shots.end()) {
        std::fprintf(stderr, "varnel_screenshot: no window named %s\n", name.c_str());
        return Usage();
    }
    QApplication app(argc, argv);
    app.setLayoutDirection(Qt::RightToLeft);

    AppHome home;
    WriteFile(home.File("config.ini"),
              "[Config]\r\nFileFormat=KORVAN\r\nFileName=Records.dat\r\nZkConnectTimeoutMs=500\r\n"
              "ZkReplyTimeoutMs=500\r\n");
    SimFleet fleet(home.Path());
    ShotScene scene;
    scene.home = home.Path();
    scene.fleet = &fleet;
    scene.tft = fleet.Add("zk", ZkPunches("TFT", 25));
    scene.lcd = fleet.Add("zk", ZkPunches("LCD", 12));
    scene.suprema = fleet.Add("suprema", SupremaLog(8));
    if (!fleet.Start()) {
        std::fprintf(stderr, "varnel_screenshot: %s\n", fleet.error.c_str());
        return 1;
    }
    const std::string tftAddress = fleet.Address(scene.tft);
    const std::string host = tftAddress.substr(0, tftAddress.rfind(':'));
    AddTerminalRow(home.Path(), Row(1, "כניסה ראשית", tftAddress, "0", "1", "25"));
    AddTerminalRow(home.Path(), Row(2, "מחסן", fleet.Address(scene.lcd), "0", "1", "12"));
    AddTerminalRow(home.Path(), Row(3, "שער צפוני", fleet.Address(scene.suprema), "1", "1", "8"));
    AddTerminalRow(home.Path(), Row(4, "משרד", host + ":" + std::to_string(FreeLoopbackPort())));
    TerminalSpec serial = Row(5, "קומה 2", "");
    serial.connection = "טורי";
    serial.com = "3";
    serial.baud = "115200";
    serial.active = "0";
    AddTerminalRow(home.Path(), serial);

    SetCommandLine("");
    gui::FrmMain window;
    scene.main = &window;
    if (window.Startup() != gui::FrmMain::StartResult::WaitForOperator) return 1;
    QWidget* target = shot->open(scene);

    int status = 0;
    QTimer::singleShot(500, [&] {
        const QPixmap picture = target ? target->grab() : window.screen()->grabWindow(0);
        status = picture.save(QString::fromStdString(out), "PNG") ? 0 : 1;
        std::printf("%s %dx%d\n", out.c_str(), picture.width(), picture.height());
        // A window with a run in hand refuses to close; the program ends
        // once the run has.
        auto* quit = new QTimer(&app);
        QObject::connect(quit, &QTimer::timeout, [&] {
            if (!window.IsBusy()) app.quit();
        });
        quit->start(50);
    });
    app.exec();
    fleet.Stop();
    return status;
}

// varnel_screenshot: the real main window on a few simulated terminals,
// after a download from its button, captured to a PNG. scripts/screenshot.sh
// runs it under Xvfb.
#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <cstdio>

#include "app/command_line.h"
#include "frm_main.h"
#include "support/sim_fleet.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

using namespace varnel;
using namespace varnel::test;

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: varnel_screenshot OUT.png\n");
        return 2;
    }
    const std::string out = argv[1];
    QApplication app(argc, argv);
    app.setLayoutDirection(Qt::RightToLeft);

    AppHome home;
    WriteFile(home.File("config.ini"),
              "[Config]\r\nFileFormat=KORVAN\r\nFileName=Records.dat\r\nZkConnectTimeoutMs=500\r\n"
              "ZkReplyTimeoutMs=500\r\n");
    SimFleet fleet(home.Path());
    const size_t tft = fleet.Add("zk", ZkPunches("TFT", 25));
    const size_t lcd = fleet.Add("zk", ZkPunches("LCD", 12));
    const size_t bs = fleet.Add("suprema", SupremaLog(8));
    if (!fleet.Start()) {
        std::fprintf(stderr, "varnel_screenshot: %s\n", fleet.error.c_str());
        return 1;
    }
    const std::string host = fleet.Address(tft).substr(0, fleet.Address(tft).rfind(':'));
    AddTerminalRow(home.Path(), Row(1, "כניסה ראשית", fleet.Address(tft), "0", "1", "25"));
    AddTerminalRow(home.Path(), Row(2, "מחסן", fleet.Address(lcd), "0", "1", "12"));
    AddTerminalRow(home.Path(), Row(3, "שער צפוני", fleet.Address(bs), "1", "1", "8"));
    AddTerminalRow(home.Path(), Row(4, "משרד", host + ":" + std::to_string(FreeLoopbackPort())));
    TerminalSpec serial = Row(5, "קומה 2", "");
    serial.connection = "טורי";
    serial.com = "3";
    serial.baud = "115200";
    serial.active = "0";
    AddTerminalRow(home.Path(), serial);

    SetCommandLine("");
    gui::FrmMain window;
    if (window.Startup() != gui::FrmMain::StartResult::WaitForOperator) return 1;
    for (int row = 0; row < 4; ++row) {
        auto* view = window.findChild<QTreeView*>(QStringLiteral("lvDevices"));
        view->model()->setData(view->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
    }
    window.findChild<QPushButton*>(QStringLiteral("cmdDownloadRecords"))->click();

    int status = 0;
    QTimer::singleShot(500, [&] {
        const QPixmap shot = window.screen()->grabWindow(0);
        status = shot.save(QString::fromStdString(out), "PNG") ? 0 : 1;
        std::printf("%s %dx%d\n", out.c_str(), shot.width(), shot.height());
        app.quit();
    });
    app.exec();
    fleet.Stop();
    return status;
}

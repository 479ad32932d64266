// The employee window after a download from the simulated "TFT" terminal,
// and the live event window with a few punches played on varnel-sim's stdin.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include "frm_emp.h"
#include "frm_events.h"
#include "frm_main.h"
#include "screenshot_registry.h"
#include "sdk/zk/zk_client.h"
#include "support/sim_fleet.h"

namespace varnel::test {
namespace {

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A few employees on the simulated "TFT" terminal.
void AddEmployees(ShotScene& s) {
    zk::ZkClient c;
    if (!c.zkOpenNetwork(s.fleet->Address(s.tft), 4370)) return;
    struct E {
        const char* number;
        const char* name;
        const char* password;
        int privilege;
        const char* card;
    };
    const E people[] = {{"1001", "דנה לוי", "1234", 0, "5501"}, {"1002", "אלי כהן", "", 3, ""},
                        {"1003", "נועה בר", "77", 0, "5503"}, {"1004", "גיל שמש", "", 0, ""}};
    for (const E& e : people) {
        c.zkSetCardForNextUser(e.card);
        c.zkSetUserInfoText(1, e.number, e.name, e.password, e.privilege, true);
    }
    c.zkDisconnect();
}

QWidget* OpenEmployees(ShotScene& s) {
    AddEmployees(s);
    auto* w = new gui::FrmEmp(s.main);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    w->findChild<QPushButton*>(QStringLiteral("cmdGetUsers"))->click();
    return w;
}

QWidget* OpenEvents(ShotScene& s) {
    AddEmployees(s);
    auto* w = new gui::FrmEvents(s.main);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    Pump(400);  // its own connection registers for events
    const std::string at = s.fleet->Address(s.tft);
    for (const char* line : {" punch 1001 0 1", " finger 1002", " finger unknown", " card 5503", " punch 1004 1 0"}) {
        s.fleet->Control(at + line);
        Pump(60);
    }
    Pump(300);
    w->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    w->findChild<QLineEdit*>(QStringLiteral("txtEmpNum"))->setText(QStringLiteral("1005"));
    w->findChild<QLineEdit*>(QStringLiteral("txtEmpName"))->setText(QString::fromUtf8("רותם"));
    w->findChild<QLineEdit*>(QStringLiteral("txtFPcount"))->setText(QStringLiteral("2"));
    return w;
}

const RegisterShot employees{"employees", "the employee window (עובדים) after a download", OpenEmployees};
const RegisterShot events{"events", "the live event window (ארועי זמן אמת) with a few punches", OpenEvents};

}  // namespace
}  // namespace varnel::test

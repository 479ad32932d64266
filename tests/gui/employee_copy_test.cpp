// frmEmp's copy to terminals, keep in the database and restore, against
// varnel-sim over loopback: the check boxes name the other ZK terminals, the
// report says per terminal and user what happened, and the chosen terminal
// then holds the users with the same templates.
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/command_line.h"
#include "frm_emp.h"
#include "frm_main.h"
#include "gui_fixture.h"
#include "support/captured_operator.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

using namespace varnel;
using namespace varnel::test;
using nlohmann::json;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

json WithFingers() {
    json users = json::array();
    for (int n = 1; n <= 2; ++n) {
        const std::string data(n == 1 ? "AAECAwQFBgcICQ==" : "CgsMDQ4PEBESEw==");
        users.push_back({{"user", std::to_string(n)}, {"name", std::string("E").append(std::to_string(n))},
                         {"templates", {{"3", {{"flag", 1}, {"data", data}}}}}});
    }
    return {{"kind", "TFT"}, {"punches", json::array()}, {"users", users}};
}

class EmployeeCopy : public ::testing::Test {
protected:
    void SetUp() override {
        SetCommandLine("");
        WriteFile(home.File("config.ini"), "[Config]\r\nFileFormat=KORVAN\r\nFileName=Records.dat\r\n");
        fleet.Add("zk", WithFingers());
        fleet.Add("zk", {{"kind", "TFT"}, {"punches", json::array()}});
        fleet.Add("zk", {{"kind", "TFT"}, {"punches", json::array()}});
        ASSERT_TRUE(fleet.Start()) << fleet.error;
        AddNetworkTerminal(home.Path(), 1, "כניסה", fleet.Address(0));
        AddNetworkTerminal(home.Path(), 2, "יציאה", fleet.Address(1));
        AddNetworkTerminal(home.Path(), 3, "מחסן", fleet.Address(2));
        main = std::make_unique<gui::FrmMain>();
        ASSERT_EQ(main->Startup(), gui::FrmMain::StartResult::WaitForOperator);
        op = std::make_unique<CapturedOperator>();
        emp = std::make_unique<gui::FrmEmp>(main.get());
        emp->show();
    }
    void TearDown() override {
        emp.reset();
        op.reset();
        main.reset();
        fleet.Stop();
    }
    QListWidget* Targets() { return Find<QListWidget>(emp.get(), "lstTargets"); }
    QString Report() { return Find<QPlainTextEdit>(emp.get(), "txtTransfer")->toPlainText(); }
    void Click(const char* name) { Find<QPushButton>(emp.get(), name)->click(); }

    AppHome home;
    SimFleet fleet{home.Path()};
    std::unique_ptr<gui::FrmMain> main;
    std::unique_ptr<CapturedOperator> op;
    std::unique_ptr<gui::FrmEmp> emp;
};

TEST_F(EmployeeCopy, CopiesToTheCheckedTerminalsOnlyAndSaysWhatItDid) {
    // The current terminal (the first) is the source: the others are offered.
    ASSERT_EQ(Targets()->count(), 2);
    EXPECT_EQ(Targets()->item(0)->text(), U("יציאה"));
    EXPECT_EQ(Targets()->item(1)->text(), U("מחסן"));

    // Nothing checked: said, nothing done.
    Click("cmdCopyTo");
    EXPECT_EQ(Report(), "");
    ASSERT_FALSE(op->messages.empty());

    Targets()->item(0)->setCheckState(Qt::Checked);
    Click("cmdCopyTo");
    EXPECT_TRUE(Report().contains(U("יציאה\t1\twritten (1 finger)"))) << Report().toStdString();
    EXPECT_TRUE(Report().contains(U("יציאה: 2 written, 0 skipped, 0 refused"))) << Report().toStdString();
    const json to = fleet.State(1);
    ASSERT_EQ(to["users"].size(), 2u);
    EXPECT_EQ(to["users"][1]["templates"], fleet.State(0)["users"][1]["templates"]);
    EXPECT_EQ(fleet.State(2)["users"].size(), 0u);  // not checked, not touched
    // The report holds no template.
    EXPECT_FALSE(Report().contains("AAECAwQFBgcICQ"));

    // Kept in the database, then restored onto the current terminal, which
    // holds them already.
    Click("cmdPull");
    EXPECT_TRUE(Report().contains(U("כניסה: 2 users, 2 templates kept in the database"))) << Report().toStdString();
    Click("cmdRestore");
    EXPECT_TRUE(Report().contains(U("כניסה: 0 written, 2 skipped, 0 refused"))) << Report().toStdString();
}

}  // namespace

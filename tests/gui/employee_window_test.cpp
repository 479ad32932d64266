// frmEmp against varnel-sim over loopback: the table at opening, the
// terminal's employees, add, update, delete and their checks, and which
// controls each state enables. Widgets by objectName.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "app/command_line.h"
#include "frm_emp.h"
#include "frm_main.h"
#include "gui_fixture.h"
#include "support/captured_operator.h"
#include "support/employee_rows.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"

using namespace varnel;
using namespace varnel::test;
using nlohmann::json;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Answers yes/no questions as told, keeps what it was told.
class ScriptedOperator : public CapturedOperator {
public:
    bool yes = true;
    bool AskYesNo(const MessageBoxSpec& box) override {
        CapturedOperator::AskYesNo(box);
        questions.push_back(box);
        return yes;
    }
    std::vector<MessageBoxSpec> questions;
};

json Terminal(const char* kind, json users) {
    return {{"kind", kind}, {"punches", json::array()}, {"users", std::move(users)}};
}

json ThreeUsers() {
    return json::array({{{"user", "1"}, {"name", "Dana"}, {"password", "1234"}, {"privilege", 0}, {"card", 555}},
                        {{"user", "2"}, {"name", "Eli"}, {"privilege", 3}, {"enabled", false}},
                        {{"user", "3"}, {"name", "Gil"}, {"privilege", 1}}});
}

class EmployeeWindow : public ::testing::Test {
protected:
    void Open(const json& state) {
        SetCommandLine("");
        WriteFile(home.File("config.ini"),
                  "[Config]\r\nFileFormat=KORVAN\r\nFileName=Records.dat\r\nZkConnectTimeoutMs=2000\r\n"
                  "ZkReplyTimeoutMs=5000\r\n");
        fleet.Add("zk", state);
        ASSERT_TRUE(fleet.Start()) << fleet.error;
        TerminalSpec t;
        t.name = "כניסה";
        t.ip = fleet.Address(0);
        AddTerminalRow(home.Path(), t);
        AddEmployeeRow(home.Path(), {7, "Table Seven", "9999", "משתמש", "42", "כן"});
        AddEmployeeRow(home.Path(), {3, "Table Three", "", "מנהל", "", "לא"});
        main = std::make_unique<gui::FrmMain>();
        ASSERT_EQ(main->Startup(), gui::FrmMain::StartResult::WaitForOperator);
        op = std::make_unique<ScriptedOperator>();
        emp = std::make_unique<gui::FrmEmp>(main.get());
        emp->show();
    }
    void TearDown() override {
        emp.reset();
        op.reset();
        main.reset();
        fleet.Stop();
    }

    template <class T>
    T* W(const char* name) {
        return Find<T>(emp.get(), name);
    }
    void Click(const char* name) { W<QPushButton>(name)->click(); }
    QString Cell(int row, int column) { return W<QTreeWidget>("lvEmp")->topLevelItem(row)->text(column); }
    int Rows() { return W<QTreeWidget>("lvEmp")->topLevelItemCount(); }
    QString Info() { return W<QLabel>("lblinfo")->text(); }

    // Enabled controls, in one text for a readable failure.
    std::string Enabled() {
        std::string out;
        for (const char* n : {"txtID", "txtName", "txtPass", "cmbPriv", "txtCard"})
            if (Find<QWidget>(emp.get(), n)->isEnabled()) out += std::string(n) + " ";
        for (const char* n : {"cmdGetUsers", "cmdAdd", "cmdUpdate", "cmdSave", "cmdCancel", "cmdDelete", "cmdClose"})
            if (W<QPushButton>(n)->isEnabled()) out += std::string(n) + " ";
        if (W<QTreeWidget>("lvEmp")->isEnabled()) out += "lvEmp";
        return out;
    }

    const json* StateUser(const std::string& number) {
        state = fleet.State(0);
        for (const auto& u : state["users"])
            if (u["user"] == number) return &u;
        return nullptr;
    }

    AppHome home;
    SimFleet fleet{home.Path()};
    std::unique_ptr<gui::FrmMain> main;
    std::unique_ptr<ScriptedOperator> op;
    std::unique_ptr<gui::FrmEmp> emp;
    json state;
};

TEST_F(EmployeeWindow, OpensOnTheTableWithThePasswordMaskedAndOnlyDownloadAndClose) {
    Open(Terminal("TFT", ThreeUsers()));
    EXPECT_EQ(emp->windowTitle(), U("ניהול עובדים"));
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(0, 0), "3");  // ID order
    EXPECT_EQ(Cell(1, 0), "7");
    EXPECT_EQ(Cell(1, 1), "Table Seven");
    EXPECT_EQ(Cell(1, 2), "****");
    EXPECT_EQ(Cell(0, 2), "");
    EXPECT_EQ(Cell(1, 4), "42");
    EXPECT_EQ(Cell(1, 5), U("כן"));
    // The first row is in the fields; the password only as dots.
    EXPECT_EQ(W<QLineEdit>("txtID")->text(), "3");
    EXPECT_EQ(W<QComboBox>("cmbPriv")->currentText(), U("מנהל"));
    EXPECT_EQ(W<QLineEdit>("txtPass")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(W<QLineEdit>("txtID")->maxLength(), 5);
    EXPECT_EQ(Enabled(), "cmdGetUsers cmdClose lvEmp");
}

TEST_F(EmployeeWindow, DownloadShowsTheTerminalsEmployeesAndEnablesEditing) {
    Open(Terminal("TFT", ThreeUsers()));
    Click("cmdGetUsers");
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(0, 0), "1");
    EXPECT_EQ(Cell(0, 2), "****");
    EXPECT_EQ(Cell(0, 3), U("משתמש"));
    EXPECT_EQ(Cell(0, 4), "555");
    EXPECT_EQ(Cell(0, 5), U("כן"));
    EXPECT_EQ(Cell(1, 3), U("מנהל"));
    EXPECT_EQ(Cell(1, 4), "");   // no card
    EXPECT_EQ(Cell(1, 5), U("לא"));
    EXPECT_EQ(Cell(2, 3), "");   // a privilege the window has no text for
    EXPECT_EQ(Cell(2, 6), "");
    EXPECT_EQ(Info(), U("בשעון קיימים: 3 עובדים"));
    EXPECT_EQ(W<QLineEdit>("txtID")->text(), "1");
    EXPECT_EQ(W<QLineEdit>("txtPass")->text(), "1234");
    EXPECT_EQ(Enabled(), "cmdGetUsers cmdAdd cmdUpdate cmdDelete cmdClose lvEmp");
}

TEST_F(EmployeeWindow, ATerminalWithoutEmployeesEnablesOnlyAdd) {
    Open(Terminal("LCD", json::array()));
    Click("cmdGetUsers");
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Info(), U("לא קיימים עובדים בשעון"));
    EXPECT_EQ(Enabled(), "cmdGetUsers cmdAdd cmdClose lvEmp");
}

TEST_F(EmployeeWindow, AddSavesTheNewEmployeeWithCardAndPrivilege) {
    Open(Terminal("LCD", ThreeUsers()));
    Click("cmdGetUsers");
    Click("cmdAdd");
    EXPECT_EQ(W<QLineEdit>("txtID")->text(), "");
    EXPECT_EQ(W<QComboBox>("cmbPriv")->currentText(), U("משתמש"));
    EXPECT_EQ(Enabled(), "txtID txtName txtPass cmbPriv txtCard cmdSave cmdCancel lvEmp");
    W<QLineEdit>("txtID")->setText("4321");
    W<QLineEdit>("txtName")->setText("Noa");
    W<QLineEdit>("txtPass")->setText("55");
    W<QComboBox>("cmbPriv")->setCurrentText(U("מנהל"));
    W<QLineEdit>("txtCard")->setText("3000000000");
    Click("cmdSave");
    EXPECT_EQ(Info(), U("רישום עובד בוצע בהצלחה"));
    const json* u = StateUser("4321");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ((*u)["name"], "Noa");
    EXPECT_EQ((*u)["password"], "55");
    EXPECT_EQ((*u)["privilege"], 3);
    EXPECT_EQ((*u)["card"], 3000000000u);
    EXPECT_EQ((*u)["enabled"], true);
    // Saved: the list stays as it was, and Add/Update/Delete wait for the
    // next download.
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(Enabled(), "cmdGetUsers cmdClose lvEmp");
}

TEST_F(EmployeeWindow, SaveChecksNumberAndCardBeforeSendingAnything) {
    Open(Terminal("TFT", ThreeUsers()));
    Click("cmdGetUsers");
    Click("cmdAdd");
    struct Case {
        const char* number;
        const char* card;
        const char* message;
    };
    const Case cases[] = {
        {"", "", "לא הוכנס מספר עובד"},
        {"12a", "", "מספר עובד חייב להיות מספר חיובי של עד 9 ספרות"},
        {"0", "", "מספר עובד חייב להיות מספר חיובי של עד 9 ספרות"},
        {"12", "4294967296", "מספר כרטיס חייב להיות מספר של עד 10 ספרות (עד 4294967295)"},
        {"12", "-5", "מספר כרטיס חייב להיות מספר של עד 10 ספרות (עד 4294967295)"},
    };
    for (const auto& c : cases) {
        op->messages.clear();
        W<QLineEdit>("txtID")->setText(U(c.number));
        W<QLineEdit>("txtCard")->setText(U(c.card));
        Click("cmdSave");
        ASSERT_EQ(op->messages.size(), 1u) << c.number << "/" << c.card;
        EXPECT_EQ(op->messages[0], c.message);
        // Still editing; nothing reached the terminal.
        EXPECT_TRUE(W<QPushButton>("cmdSave")->isEnabled());
    }
    EXPECT_EQ(fleet.State(0)["users"].size(), 3u);
    Click("cmdCancel");
    EXPECT_EQ(Enabled(), "cmdGetUsers cmdClose lvEmp");
    EXPECT_EQ(fleet.State(0)["users"].size(), 3u);
}

TEST_F(EmployeeWindow, UpdateThatLeavesThePasswordSendsTheOldOne) {
    Open(Terminal("TFT", ThreeUsers()));
    Click("cmdGetUsers");
    Click("cmdUpdate");
    W<QLineEdit>("txtName")->setText("Dana Levi");
    Click("cmdSave");
    EXPECT_EQ(Info(), U("רישום עובד בוצע בהצלחה"));
    const json* u = StateUser("1");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ((*u)["name"], "Dana Levi");
    EXPECT_EQ((*u)["password"], "1234");
    EXPECT_EQ((*u)["card"], 555);
}

TEST_F(EmployeeWindow, DeletingTheLastRowSelectsTheNewLastAndNoKeepsIt) {
    Open(Terminal("TFT", ThreeUsers()));
    Click("cmdGetUsers");
    auto* list = W<QTreeWidget>("lvEmp");
    list->setCurrentItem(list->topLevelItem(2));
    emit list->itemClicked(list->topLevelItem(2), 0);
    EXPECT_EQ(W<QLineEdit>("txtID")->text(), "3");

    op->yes = false;
    Click("cmdDelete");
    ASSERT_EQ(op->questions.size(), 1u);
    EXPECT_EQ(op->questions[0].text, "האם אתה בטוח שברצונך למחוק את עובד '3' ?");
    EXPECT_EQ(op->questions[0].title, "אישור מחיקה");
    EXPECT_TRUE(op->questions[0].rightToLeft);
    EXPECT_EQ(Rows(), 3);
    EXPECT_NE(StateUser("3"), nullptr);

    op->yes = true;
    Click("cmdDelete");
    EXPECT_EQ(Info(), U("העובד נמחק בהצלחה"));
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(StateUser("3"), nullptr);
    EXPECT_EQ(W<QLineEdit>("txtID")->text(), "2");
    EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), 1);

    // Down to none: the fields empty.
    Click("cmdDelete");
    Click("cmdDelete");
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(W<QLineEdit>("txtID")->text(), "");
    EXPECT_EQ(W<QLineEdit>("txtName")->text(), "");
    EXPECT_EQ(fleet.State(0)["users"].size(), 0u);
    op->messages.clear();
    Click("cmdDelete");
    ASSERT_EQ(op->messages.size(), 1u);
    EXPECT_EQ(op->messages[0], "לא נבחר עובד למחיקה");
}

TEST_F(EmployeeWindow, ADeleteTheTerminalRefusesLeavesTheList) {
    Open(Terminal("TFT", ThreeUsers()));
    Click("cmdGetUsers");
    fleet.Stop();  // the terminal is gone
    Click("cmdDelete");
    EXPECT_EQ(Info(), U("שגיאה במחיקת העובד"));
    EXPECT_EQ(Rows(), 3);
}

}  // namespace

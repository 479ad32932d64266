// frmMngDevices and frmDeviceInfo by objectName: the browse/edit state
// machine, validation, delete selection, sorting, refusing to close while
// editing, the right-click commands against varnel-sim, and the full round
// trip from the main window's menu to DB.sqlite and back to the main list.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <deque>
#include <sqlite3.h>

#include "app/command_line.h"
#include "frm_device_info.h"
#include "frm_main.h"
#include "frm_mng_devices.h"
#include "gui_fixture.h"
#include "sdk/session.h"
#include "sdk/zk/zk_client.h"
#include "support/captured_operator.h"
#include "support/pg_server.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"
#include "terminals/terminal_table.h"

using namespace varnel;
using namespace varnel::test;
using varnel::gui::FrmDeviceInfo;
using varnel::gui::FrmMain;
using varnel::gui::FrmMngDevices;

namespace {

// Builds a QString from UTF-8 bytes, so every Hebrew literal in these expectations compares equal
// to the widgets' QString text without depending on the source file's locale.
QString U(const char* s) { return QString::fromUtf8(s); }

// Records boxes (text and title), answers questions and input boxes from a
// script, and lets a test look at the window at every yield.
class ScriptedOperator : public CapturedOperator {
public:
    // Stores each box as one "title|text" string, so a test can check a whole box with a single
    // comparison and see boxes in the order they appeared.
    void Message(const MessageBoxSpec& box) override { boxes.push_back(box.title + "|" + box.text); }
    // Records the question as a box like Message, then answers from the front of the script; when
    // the script is empty the answer is No, so an unplanned question declines instead of going
    // ahead.
    bool AskYesNo(const MessageBoxSpec& box) override {
        boxes.push_back(box.title + "|" + box.text);
        bool a = yes.empty() ? false : yes.front();
        if (!yes.empty()) yes.pop_front();
        return a;
    }
    // The prompt, title and default are ignored; answers come from the script in order, and an
    // empty script gives nullopt, which is what a cancelled input box returns.
    std::optional<std::string> Input(const std::string&, const std::string&, const std::string&) override {
        if (inputs.empty()) return std::nullopt;
        auto a = inputs.front();
        inputs.pop_front();
        return a;
    }
    // The base Yield runs before the hook, so the hook sees the window as it is at each pause of a
    // long operation.
    void Yield() override {
        CapturedOperator::Yield();
        if (onYield) onYield();
    }
    std::vector<std::string> boxes;
    // One entry is consumed per question; for example {true, true} confirms two deletes in a row.
    std::deque<bool> yes;
    std::deque<std::string> inputs;
    // When empty it is skipped; DeviceInfoWindow sets it for one read and clears it before the
    // next click.
    std::function<void()> onYield;
};

TerminalSpec Term(int id, const std::string& name, const std::string& ip = "10.0.0.1") {
    TerminalSpec t;
    t.id = id;
    t.name = name;
    t.machine = std::to_string(id);
    t.ip = ip;
    return t;
}

// Reads column 0 of each row in the order the view's model presents them, which is the displayed
// order the sorting and insertion tests compare against.
std::vector<std::string> Names(QTreeView* view) {
    std::vector<std::string> out;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        out.push_back(view->model()->index(r, 0).data().toString().toStdString());
    return out;
}

// Returns an empty string for a cell with no data, which is how the tests tell that a serial row
// has no address.
std::string CellText(QTreeView* view, int row, int col) {
    return view->model()->index(row, col).data().toString().toStdString();
}

// Each test gets its own AppHome and ScriptedOperator, and the window is only built in Open. This
// lets a test seed rows or a communication key before the window loads them.
class MngWindow : public ::testing::Test {
protected:
    // Rows must be added before this call, because Load reads the table then. A failed load stops
    // the test at once instead of letting later lookups use a half-built window.
    void Open() {
        w = std::make_unique<FrmMngDevices>();
        ASSERT_TRUE(w->Load());
        w->show();
        view = Find<QTreeView>(w.get(), "lvDevices");
    }
    // Looks a child up by objectName in the window, so Open must have run first.
    template <class T>
    T* F(const char* name) {
        return Find<T>(w.get(), name);
    }
    void Click(const char* button) { F<QPushButton>(button)->click(); }
    // Clears the edit and then types key by key, so the edit reacts as it would to a user rather
    // than to setText.
    void Type(const char* edit, const char* text) {
        auto* e = F<QLineEdit>(edit);
        e->clear();
        QTest::keyClicks(e, U(text));
    }
    // Clicks the centre of the row's first cell in viewport coordinates, so the selection goes
    // through the view's own mouse handling and loads that row into the fields.
    void ClickRow(int row) { QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(row, 0)).center()); }
    // Clicks the middle of the section in header-viewport coordinates. For example, a section that
    // starts at 0 and is 120 wide is clicked at x = 60, halfway down the header.
    void ClickHeader(int column) {
        QHeaderView* h = view->header();
        const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
    }
    // isEnabled is also false when a parent widget is disabled, so this reports whether the user
    // could actually use the control.
    bool On(const char* name) { return F<QWidget>(name)->isEnabled(); }

    AppHome home;
    // Tests script its answers through yes and inputs, and read what was shown through boxes and
    // lines.
    ScriptedOperator op;
    std::unique_ptr<FrmMngDevices> w;
    QTreeView* view = nullptr;
};

// The widgets a user can use while browsing the list.
const char* const kBrowseOn[] = {"lvDevices", "cmdAdd", "cmdUpdate", "cmdDelete", "cmdGetDeviceInfo", "cmdSetParams",
                                 "cmdClose"};
// The widgets a user can use while adding or updating. cmdClose is in both lists because it stays
// enabled, which is why the first test skips it when checking that edit controls are off.
const char* const kEditOn[] = {"txtName",        "txtID",         "cmbConType", "txtIP",     "chkmActive",
                               "chkSuprema",     "chkmDelRecords", "txtDelRecords", "cmdSave", "cmdCancel",
                               "cmdClose",       "txtCommKey",    "txtSite"};

TEST_F(MngWindow, OpensInBrowseModeWithItsControlsAndTheFirstRowLoaded) {
    AddTerminalRow(home.Path(), Term(7, "Second", "10.0.0.7"));
    TerminalSpec serial = Term(3, "First");
    // This row has the lower ID but is added second, so the list order it ends up in comes from
    // the ID and not from insertion order.
    serial.connection = "טורי";
    serial.com = "4";
    serial.baud = "9600";
    serial.active = "0";
    serial.records = "42";
    AddTerminalRow(home.Path(), serial);
    Open();
    EXPECT_EQ(w->windowTitle(), U("ניהול שעוני נוכחות"));
    EXPECT_EQ(w->layoutDirection(), Qt::RightToLeft);
    const std::pair<const char*, const char*> captions[] = {
        {"cmdAdd", "הוסף"},          {"cmdUpdate", "עדכן"},         {"cmdDelete", "מחק"},
        {"cmdSave", "שמור"},         {"cmdCancel", "בטל"},          {"cmdGetDeviceInfo", "נתוני שעון"},
        {"cmdSetParams", "קבע פרמטרים"}, {"cmdClose", "סגור"}};
    for (const auto& [name, caption] : captions) EXPECT_EQ(F<QPushButton>(name)->text(), U(caption)) << name;
    EXPECT_EQ(F<QCheckBox>("chkmActive")->text(), U("שעון פעיל"));
    EXPECT_EQ(F<QCheckBox>("chkSuprema")->text(), U("Suprema"));
    EXPECT_EQ(F<QCheckBox>("chkmDelRecords")->text(), U("בצע מחיקה כשמספר התנועות בשעון מעל"));
    // The delete threshold field shows 1000 when the loaded row does not set one.
    EXPECT_EQ(F<QLineEdit>("txtDelRecords")->text(), U("1000"));
    for (const auto& [label, text] : std::vector<std::pair<const char*, const char*>>{
             {"lblName", "שם השעון"}, {"lblID", "מספר שעון"}, {"lblConType", "תקשורת"}, {"lblIP", "כתובת IP"},
             {"lblCom", "COM"}, {"lblBPS", "קצב BPS"}})
        EXPECT_EQ(F<QLabel>(label)->text(), U(text)) << label;
    auto* type = F<QComboBox>("cmbConType");
    // The order matters: the tests later pick the serial type as index 0.
    ASSERT_EQ(type->count(), 4);
    EXPECT_EQ(type->itemText(0), U("טורי"));
    EXPECT_EQ(type->itemText(1), U("רשת"));
    EXPECT_EQ(type->itemText(2), U("USB"));
    EXPECT_EQ(type->itemText(3), U("push"));
    auto* bps = F<QComboBox>("cmbBPS");
    QStringList rates;
    for (int i = 0; i < bps->count(); ++i) rates << bps->itemText(i);
    EXPECT_EQ(rates, QStringList({"9600", "19200", "38400", "57600", "115200"}));

    for (const char* name : kBrowseOn) EXPECT_TRUE(On(name)) << name;
    // cmdClose is left out because it is enabled in browse mode too.
    for (const char* name : kEditOn)
        if (std::string(name) != "cmdClose") {
            EXPECT_FALSE(On(name)) << name;
        }
    EXPECT_TRUE(F<QWidget>("cmdSetParams")->isVisible());
    EXPECT_TRUE(F<QWidget>("chkmDelRecords")->isVisible());

    // Ordered by ID; the first row is in the fields and is the current terminal.
    EXPECT_EQ(Names(view), (std::vector<std::string>{"First", "Second"}));
    // Column 3 is the address, empty for the serial row; column 4 is COM and column 8 the record
    // count. Column 9 is hidden and holds the table ID that later tests read.
    EXPECT_EQ(CellText(view, 0, 3), "");
    EXPECT_EQ(CellText(view, 0, 4), "4");
    EXPECT_EQ(CellText(view, 0, 8), "42");
    EXPECT_TRUE(view->isColumnHidden(9));
    EXPECT_EQ(F<QLineEdit>("txtName")->text(), U("First"));
    EXPECT_EQ(F<QComboBox>("cmbConType")->currentText(), U("טורי"));
    EXPECT_EQ(F<QComboBox>("cmbBPS")->currentText(), U("9600"));
    EXPECT_FALSE(F<QCheckBox>("chkmActive")->isChecked());
    EXPECT_EQ(Current().name, "First");
    EXPECT_EQ(Current().com, "4");
    // The columns fill the list and no more (their shares add up to 1.04):
    // no scroll bar, and the records column shows its whole header.
    const int nameWidth = view->header()->sectionSize(0);
    int total = 0;
    // Sums the nine visible columns; they must fit the viewport with no more than 10 pixels to
    // spare.
    for (int c = 0; c < 9; ++c) total += view->header()->sectionSize(c);
    EXPECT_LE(total, view->viewport()->width());
    EXPECT_GE(total, view->viewport()->width() - 10);
    EXPECT_GE(view->header()->sectionSize(8), view->header()->sectionSizeHint(8));
    EXPECT_GT(nameWidth, view->header()->sectionSize(4));
    // Loading the second row replaces the fields and the current terminal.
    ClickRow(1);
    EXPECT_EQ(view->header()->sectionSize(0), nameWidth);  // a refresh keeps the columns
    EXPECT_EQ(F<QLineEdit>("txtIP")->text(), U("10.0.0.7"));
    EXPECT_TRUE(F<QCheckBox>("chkmActive")->isChecked());
    EXPECT_EQ(Current().name, "Second");
}

TEST_F(MngWindow, AddValidatesSavesAtTheEndAndLeavesTheCurrentTerminal) {
    AddTerminalRow(home.Path(), Term(4, "Gate"));
    Open();
    Click("cmdAdd");
    // These are the defaults a new terminal starts with, checked before any typing.
    EXPECT_EQ(F<QLineEdit>("txtName")->text(), U("נוכחות"));
    EXPECT_EQ(F<QLineEdit>("txtID")->text(), U("1"));
    EXPECT_EQ(F<QComboBox>("cmbConType")->currentText(), U("רשת"));
    EXPECT_EQ(F<QLineEdit>("txtIP")->text(), U("192.168.0.2"));
    EXPECT_EQ(F<QLineEdit>("txtCom")->text(), U("1"));
    EXPECT_EQ(F<QComboBox>("cmbBPS")->currentText(), U("115200"));
    for (const char* name : kEditOn) EXPECT_TRUE(On(name)) << name;
    // With the network type chosen, the serial fields stay closed even in edit mode.
    EXPECT_FALSE(On("txtCom"));
    EXPECT_FALSE(On("cmbBPS"));
    for (const char* name : {"lvDevices", "cmdAdd", "cmdUpdate", "cmdDelete", "cmdGetDeviceInfo", "cmdSetParams"})
        EXPECT_FALSE(On(name)) << name;

    // Closing is refused while editing.
    Click("cmdClose");
    EXPECT_TRUE(w->isVisible());
    // Exactly one box so far: the refusal to close, and no other message before it.
    ASSERT_EQ(op.boxes.size(), 1u);
    EXPECT_EQ(op.boxes.back(), "לא ניתן לסגור את החלון|אנא שמור או בטל את הפעולה לפני סגירת החלון ");

    struct Refusal {
        const char* name;
        const char* number;
        const char* box;
    };
    // The name is checked before the number: a name of blanks shows the name box even though its
    // number, 5, would pass. Empty, 255, 0 and "12a" each show the number box.
    const Refusal refusals[] = {
        {"  ", "5", "שם שעון|אנא הכנס שם שעון"},       {"Dock", "", "מספר שעון|אנא הכנס מספר שעון"},
        {"Dock", "255", "מספר שעון|אנא הכנס מספר שעון"}, {"Dock", "0", "מספר שעון|אנא הכנס מספר שעון"},
        {"Dock", "12a", "מספר שעון|אנא הכנס מספר שעון"},
    };
    for (const Refusal& r : refusals) {
        Type("txtName", r.name);
        Type("txtID", r.number);
        Click("cmdSave");
        EXPECT_EQ(op.boxes.back(), r.box) << r.name << "/" << r.number;
        // After each refusal the window is still in edit mode, so the user can correct the field
        // and save again.
        EXPECT_TRUE(On("cmdSave"));
    }
    EXPECT_EQ(Names(view), std::vector<std::string>{"Gate"});

    // A serial terminal: COM and rate open, the IP field closes but keeps its text.
    F<QComboBox>("cmbConType")->setCurrentIndex(0);
    EXPECT_TRUE(On("txtCom"));
    EXPECT_TRUE(On("cmbBPS"));
    EXPECT_FALSE(On("txtIP"));
    // The apostrophes check that quotes in a name survive the trip to the table and back.
    Type("txtName", "Dock 'B'");
    Type("txtID", "12");
    Type("txtCom", "3");
    F<QComboBox>("cmbBPS")->setCurrentText("38400");
    Click("cmdSave");
    for (const char* name : kBrowseOn) EXPECT_TRUE(On(name)) << name;
    EXPECT_FALSE(On("cmdSave"));
    // The new row is added after Gate and becomes the selected row. Its machine number is the
    // typed 12, while the hidden column shows table ID 5, one above Gate's 4.
    ASSERT_EQ(Names(view), (std::vector<std::string>{"Gate", "Dock 'B'"}));
    EXPECT_EQ(view->currentIndex().row(), 1);
    EXPECT_EQ(CellText(view, 1, 3), "");
    EXPECT_EQ(CellText(view, 1, 4), "3");
    EXPECT_EQ(CellText(view, 1, 5), "38400");
    EXPECT_EQ(CellText(view, 1, 8), "0");
    EXPECT_EQ(CellText(view, 1, 9), "5");
    EXPECT_EQ(Current().name, "Gate");  // a save leaves the current terminal

    TerminalTable table;
    auto row = table.ById(5);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->fields.name, "Dock 'B'");
    EXPECT_EQ(row->fields.connectionType, "טורי");
    EXPECT_EQ(row->fields.ip, "192.168.0.2");
    EXPECT_EQ(row->fields.baud, "38400");
}

// A push terminal: its serial number is typed where the address goes, is
// checked, and is stored in its own column.
TEST_F(MngWindow, APushTerminalIsSavedWithItsSerialNumber) {
    Open();
    Click("cmdAdd");
    // Choosing push opens the address field for the serial number and closes the serial fields.
    F<QComboBox>("cmbConType")->setCurrentText(U("push"));
    EXPECT_TRUE(On("txtIP"));
    EXPECT_FALSE(On("txtCom"));
    EXPECT_FALSE(On("cmbBPS"));
    Type("txtName", "Branch");
    Type("txtID", "21");
    // A value with a space and a slash is refused with the serial-number box, and the window stays
    // in edit mode; the 13-character letters-and-digits value below is accepted.
    Type("txtIP", "CKJ 12/3");
    Click("cmdSave");
    EXPECT_EQ(op.boxes.back(), "מספר סידורי|אנא הכנס מספר סידורי");
    EXPECT_TRUE(On("cmdSave"));
    Type("txtIP", "CKJ1234567890");
    Click("cmdSave");
    EXPECT_FALSE(On("cmdSave"));
    ASSERT_EQ(Names(view), std::vector<std::string>{"Branch"});
    // The list shows the serial number in the address column, while the table keeps it in serial
    // and leaves ip empty.
    EXPECT_EQ(CellText(view, 0, 2), "push");
    EXPECT_EQ(CellText(view, 0, 3), "CKJ1234567890");
    TerminalTable table;
    const auto rows = table.All();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fields.connectionType, "push");
    EXPECT_EQ(rows[0].fields.serial, "CKJ1234567890");
    EXPECT_EQ(rows[0].fields.ip, "");
}

TEST_F(MngWindow, UpdateCancelAndAFailedSave) {
    AddTerminalRow(home.Path(), Term(1, "Gate"));
    AddTerminalRow(home.Path(), Term(2, "Dock"));
    Open();
    Click("cmdUpdate");
    EXPECT_TRUE(On("txtIP"));
    EXPECT_FALSE(On("txtCom"));
    Type("txtName", "Changed");
    Click("cmdCancel");
    // Cancel reloads the fields from the selected row, dropping the typed name.
    EXPECT_EQ(F<QLineEdit>("txtName")->text(), U("Gate"));
    EXPECT_TRUE(On("cmdUpdate"));

    // The table refuses writes: the list stays as it was and the box says why.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(home.File("DB.sqlite").c_str(), &db), SQLITE_OK);
    // The trigger aborts every UPDATE on TRmachines with its own message, so this save fails
    // inside the database while reads still work.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER ro BEFORE UPDATE ON TRmachines BEGIN SELECT RAISE(ABORT, 'read-only "
                           "database'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The handle is closed before the save so this test holds no connection while the window
    // writes.
    sqlite3_close(db);
    Click("cmdUpdate");
    Type("txtName", "Renamed");
    Click("cmdSave");
    ASSERT_FALSE(op.boxes.empty());
    // The box carries both the window's failure text and the database's own error message.
    EXPECT_NE(op.boxes.back().find("השעון לא נשמר"), std::string::npos) << op.boxes.back();
    EXPECT_NE(op.boxes.back().find("read-only database"), std::string::npos) << op.boxes.back();
    EXPECT_EQ(Names(view), (std::vector<std::string>{"Gate", "Dock"}));
    EXPECT_TRUE(On("cmdSave"));  // still editing: save again or cancel
    Click("cmdCancel");
    EXPECT_EQ(F<QLineEdit>("txtName")->text(), U("Gate"));
}

TEST_F(MngWindow, ARowsCommunicationKeyGoesWithItButIntoNoField) {
    AddTerminalRow(home.Path(), Term(1, "Keyed"));
    AddTerminalRow(home.Path(), Term(2, "Plain"));
    // The key is set directly in the table, so the window only learns it by loading the row.
    TerminalTable().SetCommKey(1, "4711");
    Open();
    EXPECT_EQ(Current().commKey, "4711");
    // The key is held with the current terminal but appears in no text field.
    for (QLineEdit* e : w->findChildren<QLineEdit*>()) EXPECT_NE(e->text(), U("4711"));
    ClickRow(1);
    // The second row has no key, and loading it clears the one carried from the first row.
    EXPECT_EQ(Current().commKey, "");
    ClickRow(0);
    Click("cmdUpdate");
    Type("txtName", "Renamed");
    Click("cmdSave");
    EXPECT_EQ(TerminalTable().ById(1)->commKey, "4711");  // a save keeps it
    // After the save the current terminal still carries the key that was kept in the table.
    EXPECT_EQ(Current().commKey, "4711");
}

TEST_F(MngWindow, DeleteAsksThenSelectsTheNextRow) {
    // Four rows T1 to T4 with IDs 1 to 4.
    for (int i = 1; i <= 4; ++i) AddTerminalRow(home.Path(), Term(i, "T" + std::to_string(i)));
    Open();
    ClickRow(3);
    // A No answer leaves all four rows in place.
    op.yes = {false};
    Click("cmdDelete");
    EXPECT_EQ(op.boxes.back(), "אישור מחיקה|האם אתה בטוח שברצונך למחוק את השעון 'T4' ?");
    EXPECT_EQ(Names(view).size(), 4u);

    op.yes = {true};
    Click("cmdDelete");  // the last row: the new last row is selected
    EXPECT_EQ(Names(view), (std::vector<std::string>{"T1", "T2", "T3"}));
    // With three rows left, index 2 is the new last row, and its terminal fills the fields.
    EXPECT_EQ(view->currentIndex().row(), 2);
    EXPECT_EQ(F<QLineEdit>("txtName")->text(), U("T3"));
    EXPECT_EQ(Current().name, "T3");

    ClickRow(0);
    op.yes = {true};
    Click("cmdDelete");  // not the last: the same position
    EXPECT_EQ(Names(view), (std::vector<std::string>{"T2", "T3"}));
    EXPECT_EQ(view->currentIndex().row(), 0);
    EXPECT_EQ(Current().name, "T2");

    // After the first delete, row 0 (T3) is selected, so the second click deletes it and leaves
    // the list empty.
    op.yes = {true, true};
    Click("cmdDelete");
    Click("cmdDelete");
    EXPECT_TRUE(Names(view).empty());
    // With no rows left, the fields fall back to the new-terminal defaults.
    EXPECT_EQ(F<QLineEdit>("txtName")->text(), U("נוכחות"));
    EXPECT_EQ(F<QLineEdit>("txtIP")->text(), U("192.168.0.2"));
    EXPECT_TRUE(TerminalTable().All().empty());

    op.boxes.clear();
    // With nothing selected, Update and Delete each show a box, and no question is asked.
    Click("cmdUpdate");
    Click("cmdDelete");
    EXPECT_EQ(op.boxes, (std::vector<std::string>{"עדכון שעון|לא נבחר שעון לעדכון", "מחק|לא נבחר שעון למחיקה"}));
    // An emptied table's next ID reuses the highest freed one.
    Click("cmdAdd");
    // Saving straight after Add works because the defaults pass every check. The hidden column
    // then shows ID 1 for the only row.
    Click("cmdSave");
    EXPECT_EQ(CellText(view, 0, 9), "1");
}

TEST_F(MngWindow, HeaderClicksSortAndFlip) {
    AddTerminalRow(home.Path(), Term(1, "Bravo"));
    AddTerminalRow(home.Path(), Term(2, "Alpha"));
    AddTerminalRow(home.Path(), Term(3, "Charlie"));
    Open();
    // The first click on the name column sorts it ascending, and the second click reverses it.
    ClickHeader(0);
    EXPECT_EQ(Names(view), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
    ClickHeader(0);
    EXPECT_EQ(Names(view), (std::vector<std::string>{"Charlie", "Bravo", "Alpha"}));
    // Column 1 is the machine number, and Term gave Bravo 1, Alpha 2 and Charlie 3, so this sort
    // brings back the ID order.
    ClickHeader(1);
    EXPECT_EQ(Names(view), (std::vector<std::string>{"Bravo", "Alpha", "Charlie"}));
    // The selected row follows its terminal.
    EXPECT_EQ(view->currentIndex().row(), 0);
    EXPECT_EQ(F<QLineEdit>("txtName")->text(), U("Bravo"));
}

TEST_F(MngWindow, RightClickCommandsReachTheTerminalAndStoreWhatItTook) {
    // Three simulated terminals: one that answers normally, one that fails the OPTIONS_WRQ
    // command, and a Suprema one.
    TempFolder simFolder;
    SimFleet fleet(simFolder.Path());
    const nlohmann::json state = {{"kind", "TFT"}, {"punches", nlohmann::json::array()}};
    const size_t good = fleet.Add("zk", state);
    const size_t stubborn = fleet.Add("zk", state, {"error_at_command=OPTIONS_WRQ"});
    const size_t door = fleet.Add("suprema", {{"device_id", 1}, {"device_type", 1}, {"log", nlohmann::json::array()}});
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    // Bounds how long each terminal call waits, so a failing command ends the test quickly instead
    // of hanging.
    zk::ZKS().SetTimeouts(2000, 3000);
    AddTerminalRow(home.Path(), Term(1, "Gate", fleet.Address(good)));
    AddTerminalRow(home.Path(), Term(2, "Stubborn", fleet.Address(stubborn)));
    TerminalSpec bs = Term(3, "Door", fleet.Address(door));
    // family "1" marks Door as Suprema, which is what the later refusal message reports.
    bs.family = "1";
    AddTerminalRow(home.Path(), bs);
    Open();

    std::vector<QString> entries;
    // The menu blocks inside ShowCommandMenu, so the handler has to be armed before the call. It
    // records the entries in order and dismisses the menu with Escape.
    OnNextModal([&](QWidget* popup) {
        auto* menu = qobject_cast<QMenu*>(popup);
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions()) entries.push_back(a->text());
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    w->ShowCommandMenu(view->viewport()->mapToGlobal(QPoint(10, 10)));
    const std::vector<QString> expected = {U("עדכון כתובת IP"),   U("עדכן מספר שעון"), U("עדכון קיצורי מקשים"),
                                           U("MAC הצג כתובת "),   U("הצג מספר סריאלי"), U("נקה הרשאות ניהול"),
                                           U("אתחל שעון"),         U("מחק משתמש מהשעון"), U("ניהול פרויקטים")};
    EXPECT_EQ(entries, expected);
    // Dismissing the menu runs no command, so no status line is written.
    EXPECT_TRUE(op.lines.empty());  // dismissed: nothing

    // The scripted answer supplies the new machine number. On success both the list cell and the
    // stored machine change to 9.
    op.inputs = {"9"};
    w->RunCommand(2);
    EXPECT_EQ(op.lines.back(), "שינוי מספר שעון בוצע בהצלחה");
    EXPECT_EQ(CellText(view, 0, 1), "9");
    EXPECT_EQ(TerminalTable().ById(1)->fields.machine, "9");
    EXPECT_TRUE(On("cmdAdd"));        // back in browse mode
    EXPECT_EQ(Current().machine, "1");  // until the row is loaded again

    int projects = 0;
    // Counts emissions of the signal; command 9 only emits it and needs no terminal.
    QObject::connect(w.get(), &FrmMngDevices::projectsWindowRequested, [&] { ++projects; });
    w->RunCommand(9);
    EXPECT_EQ(projects, 1);

    // The stubborn terminal refuses the write, so the line reports the failure code (-4) and
    // neither the list nor the table changes.
    ClickRow(1);
    op.inputs = {"9"};
    w->RunCommand(2);
    EXPECT_EQ(op.lines.back(), "שינוי מספר שעון נכשל: השעון סירב (-4)");
    EXPECT_EQ(CellText(view, 1, 1), "2");
    EXPECT_EQ(TerminalTable().ById(2)->fields.machine, "2");

    ClickRow(2);
    // Door is a Suprema terminal, so the command is refused before any prompt and the scripted
    // answer is never used.
    op.inputs = {"10.1.1.1"};
    w->RunCommand(1);
    EXPECT_EQ(op.lines.back(), "פקודות השעון מיועדות לשעוני ZK בלבד: השעון 'Door' הוא שעון Suprema");
    EXPECT_EQ(op.inputs.size(), 1u);  // not even asked
    // The simulator is stopped before its state is read, and the state shows the good terminal
    // received 9 for parameter 2.
    fleet.Stop();
    EXPECT_EQ(fleet.State(good)["params"]["2"], 9);
}

// Opens the table at home + "DB.sqlite", so it relies on home ending with a separator. It returns
// "?" for a missing row so that case differs from an empty key.
std::string StoredCommKey(const std::string& home, int id) {
    TerminalTable table(home + "DB.sqlite");
    auto r = table.ById(id);
    return r ? r->commKey : "?";
}

TEST_F(MngWindow, CommunicationKeyIsMaskedShownOnlyAsSetAndStoredOnSave) {
    AddTerminalRow(home.Path(), Term(1, "Keyed"));
    AddTerminalRow(home.Path(), Term(2, "Open"));
    SetTerminalCommKey(home.Path(), 1, "246810");
    Open();
    auto* key = F<QLineEdit>("txtCommKey");
    // The field is masked and stays empty; only the placeholder tells whether the loaded row has a
    // key.
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_EQ(key->placeholderText(), U("מוגדר"));
    EXPECT_EQ(Current().commKey, "246810");
    // In browse mode the key field is disabled like the other edit fields.
    EXPECT_FALSE(On("txtCommKey"));
    ClickRow(1);
    EXPECT_EQ(key->placeholderText(), U("לא מוגדר"));
    EXPECT_EQ(Current().commKey, "");

    // A key that is no number of up to six digits is refused by name.
    Click("cmdUpdate");
    EXPECT_TRUE(On("txtCommKey"));
    // "12ab" is refused with its own box, focus moves to the key field, and nothing is stored.
    Type("txtCommKey", "12ab");
    Click("cmdSave");
    ASSERT_FALSE(op.boxes.empty());
    EXPECT_EQ(op.boxes.back(), "מפתח תקשורת|אנא הכנס מפתח תקשורת");
    EXPECT_EQ(w->focusWidget(), key);
    EXPECT_EQ(StoredCommKey(home.Path(), 2), "");
    // A valid key is stored, then the field is emptied and the placeholder changes to show that a
    // key is set.
    Type("txtCommKey", "135");
    Click("cmdSave");
    EXPECT_EQ(StoredCommKey(home.Path(), 2), "135");
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_EQ(key->placeholderText(), U("מוגדר"));

    // An edit that leaves the field empty keeps the key; Cancel forgets typing.
    ClickRow(0);
    Click("cmdUpdate");
    Type("txtName", "Keyed gate");
    Click("cmdSave");
    // A save with the key field left empty keeps the key already stored.
    EXPECT_EQ(StoredCommKey(home.Path(), 1), "246810");
    Click("cmdUpdate");
    Type("txtCommKey", "999");
    Click("cmdCancel");
    EXPECT_TRUE(key->text().isEmpty());
    EXPECT_EQ(StoredCommKey(home.Path(), 1), "246810");
    // 0 removes it.
    Click("cmdUpdate");
    // Typing 0 removes the stored key, and the placeholder changes back to the unset text.
    Type("txtCommKey", "0");
    Click("cmdSave");
    EXPECT_EQ(StoredCommKey(home.Path(), 1), "");
    EXPECT_EQ(key->placeholderText(), U("לא מוגדר"));

    // A new terminal starts without one, and may be given one at once.
    Click("cmdAdd");
    EXPECT_EQ(key->placeholderText(), U("לא מוגדר"));
    Type("txtCommKey", "77");
    Click("cmdSave");
    EXPECT_EQ(StoredCommKey(home.Path(), 3), "77");
    // Clicking the new row makes its key the current terminal's.
    ClickRow(2);
    EXPECT_EQ(Current().commKey, "77");
    // No box ever showed the first row's key.
    for (const auto& b : op.boxes) EXPECT_EQ(b.find("246810"), std::string::npos);
}

// The window against the organisation's server: the rows come from there,
// and the site field shows, checks and stores a terminal's site there.
TEST_F(MngWindow, OnASharedServerItShowsAndEditsTheSite) {
    // The server database is new for this test, and the environment variable is set before Open,
    // so the window loads from the server instead of the local file.
    auto& server = SharedPgServer();
    const std::string database = server.NewDatabase();
    ::setenv("VARNEL_DATABASE_URL", server.Url(database).c_str(), 1);
    AddTerminalRow(home.Path(), Term(4, "Gate"));
    SetTerminalSite(home.Path(), 4, "north");
    Open();
    EXPECT_EQ(Names(view), std::vector<std::string>{"Gate"});
    EXPECT_EQ(F<QLineEdit>("txtSite")->text(), U("north"));
    // The site field shows the stored site but is disabled while browsing.
    EXPECT_FALSE(On("txtSite"));

    Click("cmdUpdate");
    EXPECT_TRUE(On("txtSite"));
    Type("txtSite", "south");
    Click("cmdSave");
    // Checked with an admin query on the server, not through the window.
    EXPECT_EQ(server.AdminValue("SELECT mSite FROM TRmachines WHERE ID = 4", database), "south");

    Click("cmdAdd");
    Type("txtName", "Dock");
    // A site containing a comma is refused, and the window stays in edit mode until a valid site
    // is typed.
    Type("txtSite", "a,b");
    Click("cmdSave");
    EXPECT_EQ(op.boxes.back(), "אתר|אנא הכנס אתר");
    Type("txtSite", "east");
    Click("cmdSave");
    EXPECT_EQ(Names(view), (std::vector<std::string>{"Gate", "Dock"}));
    EXPECT_EQ(server.AdminValue("SELECT mSite FROM TRmachines WHERE mName = 'Dock'", database), "east");
    ClickRow(0);
    EXPECT_EQ(F<QLineEdit>("txtSite")->text(), U("south"));
    // The window is destroyed before the variable is removed. The test then checks that no local
    // DB.sqlite was created while the server was in use.
    w.reset();
    ::unsetenv("VARNEL_DATABASE_URL");
    EXPECT_FALSE(FileExists(home.File("DB.sqlite")));
}

TEST(DeviceInfoWindow, ReadsRowsWithButtonsHeldDuringTheRead) {
    AppHome home;
    ScriptedOperator op;
    TempFolder simFolder;
    SimFleet fleet(simFolder.Path());
    // The simulated terminal refuses parameter 10, which ends the read after the rows before it.
    const size_t t = fleet.Add("zk", {{"kind", "TFT"}, {"punches", nlohmann::json::array()}, {"refused_params", {10}}});
    ASSERT_TRUE(fleet.Start()) << fleet.error;
    zk::ZKS().SetTimeouts(2000, 3000);
    TerminalRow row;
    // The cells follow the list's column order: name, machine number, type, address, and so on,
    // ending with table ID 1. SelectTerminalRow makes this row the one the window reads.
    row.cells = {"Gate", "1", "רשת", fleet.Address(t), "", "", "1", "0", "", "1"};
    SelectTerminalRow(row);

    FrmDeviceInfo w;
    w.show();
    EXPECT_EQ(w.windowTitle(), U("נתוני שעון"));
    auto* get = Find<QPushButton>(&w, "cmdGet");
    auto* close = Find<QPushButton>(&w, "cmdClose");
    auto* list = Find<QTreeWidget>(&w, "lstvDeviceInfo");
    EXPECT_EQ(get->text(), U("קרא נתונים"));
    EXPECT_EQ(close->text(), U("סגור"));
    EXPECT_EQ(list->topLevelItemCount(), 0);  // nothing is read on opening

    int heldYields = 0, yields = 0;
    // At every yield during the read, the hook counts the yield, notes whether both buttons are
    // disabled, and tries to close the window. The checks after the read show the window stayed
    // open.
    op.onYield = [&] {
        ++yields;
        if (!get->isEnabled() && !close->isEnabled()) ++heldYields;
        w.reject();  // closing waits for the read
    };
    get->click();
    // The hook is cleared before the second read so it no longer tries to close the window.
    op.onYield = nullptr;
    EXPECT_GT(yields, 0);
    EXPECT_EQ(heldYields, yields);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(get->isEnabled());
    EXPECT_EQ(Find<QLabel>(&w, "lblmName")->text(), U("שם השעון: Gate"));
    EXPECT_EQ(Find<QLabel>(&w, "lblConnectionStatus")->text(), U("חיבור לשעון הצליח"));
    EXPECT_EQ(list->headerItem()->text(0), "Status");
    EXPECT_EQ(list->headerItem()->text(1), "Value");
    // Fourteen rows, with the baud rate as the last one read before the refused parameter.
    ASSERT_EQ(list->topLevelItemCount(), 14);  // identity, then parameters up to the refused one
    EXPECT_EQ(list->topLevelItem(13)->text(0), "Baud Rate");
    EXPECT_EQ(list->topLevelItem(13)->text(1), "115200 bps");
    get->click();
    // A second read replaces the rows instead of adding to them.
    EXPECT_EQ(list->topLevelItemCount(), 14);  // one list, not two
    close->click();
    EXPECT_FALSE(w.isVisible());
}

TEST(MngRoundTrip, FromTheMainMenuToTheTableAndBackToTheMainList) {
    AppHome home;
    AddTerminalRow(home.Path(), Term(1, "Old"));
    // An empty command line makes Startup wait for the operator instead of running a job.
    SetCommandLine("");
    FrmMain main;
    ASSERT_EQ(main.Startup(), FrmMain::StartResult::WaitForOperator);
    auto* mainList = Find<QTreeView>(&main, "lvDevices");
    ASSERT_EQ(Names(mainList), std::vector<std::string>{"Old"});

    bool sawWindow = false;
    // The manage window runs modally from the menu action, so all of its steps happen in this
    // handler, and trigger returns only after cmdClose.
    OnNextModal([&](QWidget* top) {
        auto* w = qobject_cast<FrmMngDevices*>(top);
        ASSERT_NE(w, nullptr);
        sawWindow = true;
        auto* view = Find<QTreeView>(w, "lvDevices");
        auto click = [&](const char* b) { Find<QPushButton>(w, b)->click(); };
        auto type = [&](const char* e, const char* text) {
            auto* edit = Find<QLineEdit>(w, e);
            edit->clear();
            QTest::keyClicks(edit, U(text));
        };
        click("cmdAdd");
        type("txtName", "Gate 'North'");
        type("txtID", "7");
        // An address with a port is stored and later shown as typed.
        type("txtIP", "10.0.0.7:5005");
        click("cmdSave");
        click("cmdAdd");
        type("txtName", "Temporary");
        click("cmdSave");
        EXPECT_EQ(Names(view), (std::vector<std::string>{"Old", "Gate 'North'", "Temporary"}));
        // Edit the first, delete the last (the box answered Yes).
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(0, 0)).center());
        click("cmdUpdate");
        type("txtName", "Renewed");
        click("cmdSave");
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(2, 0)).center());
        // This round trip uses the real operator, so the delete question is a real QMessageBox and
        // is answered by clicking Yes.
        OnNextModal([](QWidget* box) {
            auto* mb = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(mb, nullptr);
            EXPECT_EQ(mb->windowTitle(), U("אישור מחיקה"));
            mb->button(QMessageBox::Yes)->click();
        });
        click("cmdDelete");
        // Nothing reaches the main list while the window is open.
        EXPECT_EQ(Names(mainList), std::vector<std::string>{"Old"});
        click("cmdClose");
    });
    // Blocks until the handler has closed the manage window.
    main.findChild<QAction*>(QStringLiteral("mnuTR_config"))->trigger();
    EXPECT_TRUE(sawWindow);

    // After the window closes, the main list is reloaded: the renamed ID 1 and the new ID 2, while
    // ID 3 (Temporary) was deleted.
    EXPECT_EQ(Names(mainList), (std::vector<std::string>{"Renewed", "Gate 'North'"}));
    EXPECT_EQ(CellText(mainList, 1, 3), "10.0.0.7:5005");
    EXPECT_EQ(CellText(mainList, 1, 1), "7");
    const auto rows = TerminalTable().All();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].fields.name, "Gate 'North'");
    // The added terminal got table ID 2, one above Old's ID 1, while its machine number is the
    // typed 7.
    EXPECT_EQ(rows[1].id, 2);
}

}  // namespace

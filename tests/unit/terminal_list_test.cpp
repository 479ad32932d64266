/*
 * Tests loading TRmachines rows from DB.sqlite in the application folder into a TerminalList,
 * where each row shows only the fields of its connection kind. They also cover column sorting,
 * change notices to a listener, and reading a row into the process-wide Current() terminal. Load
 * opens the database, sets up columns, loads and closes, and some tests call it twice on one list.
 * Tests that check Current() reset it first, since it outlives each test. The last two tests
 * change icons from a second thread and from inside a listener.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "app/errors.h"
#include "jobs/terminal_load.h"
#include "sdk/session.h"
#include "support/captured_operator.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"
#include "terminals/terminal_db.h"
#include "terminals/terminal_list.h"

namespace varnel {
namespace {

using test::TerminalSpec;

// Collects one column's text from every row in the list's present order, so a whole ordering is
// compared in one expectation.
std::vector<std::string> Column(const TerminalList& list, int col) {
    std::vector<std::string> out;
    for (const auto& r : list.Rows()) out.push_back(r.Text(col));
    return out;
}

// Only ID and name are set; every other field keeps TerminalSpec's defaults.
TerminalSpec Named(int id, const std::string& name) {
    TerminalSpec t;
    t.id = id;
    t.name = name;
    return t;
}

// Closes the database after each load, so a second Load on the same list opens it afresh; the
// columns are set up before rows are loaded into them.
void Load(TerminalList& list) {
    OpenTerminalDb();
    SetupListColumns(list);
    LoadTerminals(list);
    CloseTerminalDb();
}

TEST(TerminalDb, FreshFolderGetsAnEmptyTableAndNoCurrentTerminal) {
    test::AppHome home;
    // Set beforehand so the last check proves an empty table leaves the current terminal
    // untouched.
    Current() = CurrentTerminal{};
    Current().name = "before";
    TerminalList list;
    Load(list);
    EXPECT_TRUE(list.Empty());
    EXPECT_EQ(list.CurrentRow(), -1);
    EXPECT_EQ(Current().name, "before");
    // A missing database file is created in the application folder.
    EXPECT_TRUE(test::FileExists(home.File("DB.sqlite")));
    // Loading again from the file now present works the same.
    Load(list);
    EXPECT_TRUE(list.Empty());
}

TEST(TerminalDb, RowsComeInIdOrderShowingOnlyTheirConnectionsFields) {
    test::AppHome home;
    // Stored out of order, with fields of the other connection kind filled.
    test::AddTerminalRow(home.Path(), {5, "Gate 'B'", "7", "רשת", "10.0.0.5", "3", "9600", "1", "0", "12"});
    test::AddTerminalRow(home.Path(), {2, "Serial", "12", "טורי", "10.0.0.2", "4", "115200", "0", "0", ""});
    test::AddTerminalRow(home.Path(), {9, "Suprema", "1", "רשת", "10.0.0.9", "", "", "1", "1", "3"});
    TerminalList list;
    Load(list);
    ASSERT_EQ(list.Size(), 3u);
    EXPECT_EQ(Column(list, kColId), (std::vector<std::string>{"2", "5", "9"}));
    const TerminalRow& serial = list.Row(0);
    // In the list the ID moves from first to last cell, and the serial row's stored IP shows as
    // empty while its COM and baud stay.
    EXPECT_EQ(serial.cells, (std::array<std::string, 10>{"Serial", "12", "טורי", "", "4", "115200", "0", "0", "", "2"}));
    const TerminalRow& net = list.Row(1);
    EXPECT_EQ(net.cells, (std::array<std::string, 10>{"Gate 'B'", "7", "רשת", "10.0.0.5", "", "", "1", "0", "12", "5"}));
    for (const auto& r : list.Rows()) {
        // Every freshly loaded row starts unchecked with the disconnected icon.
        EXPECT_EQ(r.icon, kIconDisconnect);
        EXPECT_FALSE(r.checked);
    }
    // The first row (ID 2) is the current terminal.
    EXPECT_EQ(list.CurrentRow(), 0);
    // Current is read from row 0: its IP is empty because that cell is, and family comes from the
    // eighth cell, here 0.
    EXPECT_EQ(Current().name, "Serial");
    EXPECT_EQ(Current().machine, "12");
    EXPECT_EQ(Current().com, "4");
    EXPECT_EQ(Current().ip, "");
    EXPECT_EQ(Current().family, 0);
}

TEST(TerminalDb, NullColumnsShowAsEmptyText) {
    test::AppHome home;
    test::AddTerminalRow(home.Path(), Named(1, "x"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(home.File("DB.sqlite").c_str(), &db), SQLITE_OK);
    // Sets four columns to NULL directly through SQLite, so the load meets real NULL values.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE TRmachines SET mName = NULL, mID = NULL, mIP = NULL, mRecords = NULL",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    TerminalList list;
    Load(list);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list.Row(0).cells, (std::array<std::string, 10>{"", "", "רשת", "", "", "", "1", "0", "", "1"}));
}

TEST(TerminalDb, UnopenableDatabaseEndsTheProgramAfterItsMessage) {
    test::AppHome home;
    // The file exists but is not a SQLite database, so opening it fails instead of creating a new
    // one.
    test::WriteFile(home.File("DB.sqlite"), std::string(4096, 'x'));  // not a database
    test::CapturedOperator op;
    // The failure shows exactly one message, throws ProgramEnd and leaves no database handle
    // behind.
    EXPECT_THROW(OpenTerminalDb(), ProgramEnd);
    EXPECT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(TerminalDb(), nullptr);
}

// Builds a list without any database: columns first, then one row per pair with only name and
// machine filled.
TerminalList ListOf(const std::vector<std::array<std::string, 2>>& nameAndMachine) {
    TerminalList list;
    SetupListColumns(list);
    for (const auto& nm : nameAndMachine) {
        TerminalRow r;
        r.cells[kColName] = nm[0];
        r.cells[kColMachine] = nm[1];
        list.AddRow(r);
    }
    return list;
}

TEST(TerminalList, ColumnClicksSortAscendingThenReverseAndTheCurrentRowFollows) {
    TerminalList list = ListOf({{"b", "2"}, {"a", "10"}, {"c", "1"}});
    // Row b is tracked through every re-sort to prove the current row follows its row, not its
    // position.
    list.SetCurrentRow(0);  // "b"
    struct Step {
        int column;
        std::vector<std::string> names;
        bool descending;
    } steps[] = {
        {kColName, {"a", "b", "c"}, false},
        {kColName, {"c", "b", "a"}, true},
        {kColName, {"a", "b", "c"}, false},
        // Texts, not numbers: "10" sorts before "2".
        {kColMachine, {"c", "a", "b"}, false},
        {kColMachine, {"b", "a", "c"}, true},
        {kColName, {"a", "b", "c"}, false},
    };
    // Clicking the sorted column again flips the order; clicking another column starts it
    // ascending. Machines of b, a, c are 2, 10, 1, compared as text 1 < 10 < 2, giving c, a, b.
    for (const auto& s : steps) {
        list.ClickColumn(s.column);
        EXPECT_EQ(Column(list, kColName), s.names) << "column " << s.column;
        EXPECT_EQ(list.SortDescending(), s.descending);
        ASSERT_GE(list.CurrentRow(), 0);
        EXPECT_EQ(list.Row(static_cast<size_t>(list.CurrentRow())).Text(kColName), "b");
    }
}

TEST(TerminalList, ReloadingAfterASortListsInIdOrderAgain) {
    test::AppHome home;
    test::AddTerminalRow(home.Path(), Named(1, "zeta"));
    test::AddTerminalRow(home.Path(), Named(2, "alpha"));
    TerminalList list;
    Load(list);
    list.ClickColumn(kColName);
    EXPECT_EQ(Column(list, kColName), (std::vector<std::string>{"alpha", "zeta"}));
    Load(list);
    // Reloading returns to ID order, zeta (1) before alpha (2), so a sort does not carry over a
    // load.
    EXPECT_EQ(Column(list, kColName), (std::vector<std::string>{"zeta", "alpha"}));
}

TEST(TerminalList, TheListenerHearsWhichRowChanged) {
    TerminalList list = ListOf({{"a", "1"}, {"b", "2"}});
    std::vector<std::pair<TerminalList::Change, int>> heard;
    list.SetListener([&](TerminalList::Change c, int row) { heard.emplace_back(c, row); });
    list.SetIcon(1, kIconOk);
    list.SetIcon(1, kIconOk);  // unchanged: nothing to repaint
    list.SetChecked(0, true);
    // Checking all rows yields one Reset with row -1, not a notice per row.
    list.SetAllChecked(true);
    using C = TerminalList::Change;
    EXPECT_EQ(heard, (std::vector<std::pair<C, int>>{{C::Row, 1}, {C::Row, 0}, {C::Reset, -1}}));
    EXPECT_TRUE(list.Row(1).checked);
    EXPECT_EQ(list.Row(1).icon, kIconOk);
}

TEST(CurrentTerminal, RowCellsAreReadAsTheSessionNeedsThem) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {{"1", 1}, {" 12 ", 12}, {"-3", -3}, {"007", 7}, {"", std::nullopt},
                 {"1a", std::nullopt}, {"רשת", std::nullopt}, {"99999999999999999999", std::nullopt}};
    // Blanks around digits are trimmed, a sign and leading zeros accepted; empty text, trailing
    // letters, non-digits and 20 digits, beyond the int64 range, give no value.
    for (const auto& c : cases) EXPECT_EQ(ReadWholeNumber(c.text), c.value) << c.text;

    Current() = CurrentTerminal{};
    Current().displayType = "TFT";
    Current().family = 1;
    TerminalRow row;
    row.cells = {"n", "99999999999", "USB", "", "2", "9600", "1", "x", "", "4"};
    // Reads the row's cells into Current(): machine from cell 1, connection type from cell 2,
    // family from cell 7.
    SelectTerminalRow(row);
    EXPECT_EQ(Current().MachineNumber(), 0);  // out of range
    EXPECT_EQ(Current().family, 1);           // unreadable family leaves it
    EXPECT_EQ(Current().displayType, "TFT");  // never set from a row
    EXPECT_EQ(Current().connectionType, "USB");
}

// A run sets icons from its own thread while the window reads the rows: every
// read is a whole row as it was before or after a change, and every change
// is announced once, with its row.
TEST(TerminalList, IconsSetFromAnotherThreadWhileRowsAreRead) {
    // Longer than any string kept inside its object, so a torn read would
    // touch freed memory.
    const std::string a(40, 'a'), b(40, 'b');
    const std::string names[] = {"t0", "t1", "t2", "t3"};
    TerminalList list;
    SetupListColumns(list);
    for (const std::string& name : names) {
        TerminalRow r;
        r.cells[kColName] = name;
        r.icon = a;
        list.AddRow(r);
    }
    // Atomic because the listener runs on the writing thread while the main thread reads.
    std::atomic<int> notices{0}, badRows{0};
    list.SetListener([&](TerminalList::Change change, int row) {
        if (change != TerminalList::Change::Row || row < 0 || row >= 4) ++badRows;
        ++notices;
    });
    constexpr int kChanges = 4000;
    std::thread run([&] {
        // Row k is set to b at n = k, back to a at n = k + 4 and so on, so every call changes the
        // icon and is announced, 4000 notices in all; row k's last call is n = 3996 + k, where n /
        // 4 = 999 is odd, leaving a.
        for (int n = 0; n < kChanges; ++n) list.SetIcon(static_cast<size_t>(n % 4), (n / 4) % 2 == 0 ? b : a);
    });
    int torn = 0;
    for (int n = 0; n < kChanges; ++n) {
        // Copied by value so the check sees a whole row, whose name must still match its index.
        const TerminalRow row = list.Row(static_cast<size_t>(n % 4));
        if ((row.icon != a && row.icon != b) || row.cells[kColName] != names[n % 4]) ++torn;
        for (const TerminalRow& r : list.Rows())
            if (r.icon != a && r.icon != b) ++torn;
    }
    run.join();
    // Dropped before the captured counters go out of scope, since the list, declared earlier,
    // outlives them.
    list.SetListener({});
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(badRows.load(), 0);
    EXPECT_EQ(notices.load(), kChanges);
    for (const TerminalRow& r : list.Rows()) EXPECT_EQ(r.icon, a);
}

// A listener may change the list it listens to: the second notice comes
// while the first is being handled, on the same thread.
TEST(TerminalList, AListenerMayChangeTheListItHears) {
    TerminalList list;
    TerminalRow r;
    list.AddRow(r);
    std::vector<TerminalList::Change> heard;
    list.SetListener([&](TerminalList::Change change, int) {
        heard.push_back(change);
        // Changes the list from inside its own Reset notice, so the Row notice is heard after the
        // Reset.
        if (change == TerminalList::Change::Reset) list.SetIcon(0, kIconOk);
    });
    list.SetAllChecked(true);
    EXPECT_EQ(heard, (std::vector<TerminalList::Change>{TerminalList::Change::Reset, TerminalList::Change::Row}));
    EXPECT_EQ(list.Row(0).icon, kIconOk);
    EXPECT_TRUE(list.Row(0).checked);
    list.SetListener({});
}

}  // namespace
}  // namespace varnel

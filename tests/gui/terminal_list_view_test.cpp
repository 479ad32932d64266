// lvDevices over the core terminal list: start-up loading, check boxes,
// sorting, item clicks and the right-click menu.
#include <QDesktopServices>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include "app/command_line.h"
#include "frm_main.h"
#include "gui_fixture.h"
#include "sdk/session.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"
#include "terminal_list_model.h"
#include "terminals/terminal_list.h"

using namespace varnel;
using namespace varnel::test;
using varnel::gui::FrmMain;

namespace {

// A terminal row with the defaults of TerminalSpec, adjusted by `edit`.
TerminalSpec Term(int id, const std::string& name, const std::function<void(TerminalSpec&)>& edit = {}) {
    // Starts from a default TerminalSpec, so every field the caller leaves alone keeps its
    // default; `edit` runs after id and name are set and may change them too, and an empty
    // function is skipped.
    TerminalSpec t;
    t.id = id;
    t.name = name;
    if (edit) edit(t);
    return t;
}

// Column 0 text of every row, top to bottom, as the view shows it.
std::vector<std::string> ShownNames(QTreeView* view) {
    // Reads through the view's own model rather than the core list, so the order is the one on
    // screen, which is what the sorting test compares after each header click.
    std::vector<std::string> names;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        names.push_back(view->model()->index(r, 0).data().toString().toStdString());
    return names;
}

// Each test writes its terminal rows under `home` first and then calls Start, because the window
// loads them during Startup; `view` is null until then.
class ListView : public ::testing::Test {
protected:
    void SetUp() override { SetCommandLine(""); }

    // Starts the window on the terminals written so far.
    void Start() {
        // A new window on each call; Startup must end waiting for the operator, and only then is
        // lvDevices looked up by its object name.
        w = std::make_unique<FrmMain>();
        ASSERT_EQ(w->Startup(), FrmMain::StartResult::WaitForOperator);
        view = Find<QTreeView>(w.get(), "lvDevices");
        ASSERT_NE(view, nullptr);
    }

    // Returns the cell's rectangle in viewport coordinates, the space that QTest clicks on
    // view->viewport() use.
    QRect RowRect(int row, int column = 0) { return view->visualRect(view->model()->index(row, column)); }

    void ClickHeader(int column) {
        QHeaderView* h = view->header();
        // Aims at the middle of the section: a section whose viewport position is 100 and size 80
        // is clicked at x = 140, halfway down the header.
        const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
    }

    AppHome home;
    std::unique_ptr<FrmMain> w;
    QTreeView* view = nullptr;
};

}  // namespace

TEST_F(ListView, EmptyDatabaseGivesAnEmptyListAndNoCurrentTerminal) {
    Start();
    // Even with no rows the model keeps its ten columns, and start-up has created DB.sqlite in the
    // home folder; the core list reports -1 when no row is current.
    EXPECT_EQ(view->model()->rowCount(), 0);
    EXPECT_EQ(view->model()->columnCount(), 10);
    EXPECT_FALSE(view->currentIndex().isValid());
    EXPECT_EQ(DevicesList().CurrentRow(), -1);
    EXPECT_TRUE(FileExists(home.File("DB.sqlite")));
}

TEST_F(ListView, FilledDatabaseListsRowsByIdAndMakesTheFirstCurrent) {
    // Ids are written as 5, 2, 9, yet the view lists 2, 5, 9: rows load in id order, not in the
    // order they were added.
    AddTerminalRow(home.Path(), Term(5, "כניסה", [](TerminalSpec& t) { t.machine = "3"; t.ip = "10.0.0.5"; }));
    AddTerminalRow(home.Path(),
                   Term(2, "מחסן", [](TerminalSpec& t) { t.machine = "7"; t.connection = "טורי"; t.ip = "10.0.0.9"; t.com = "3"; t.baud = "115200"; }));
    AddTerminalRow(home.Path(), Term(9, "Gate", [](TerminalSpec& t) { t.machine = "1"; t.ip = "10.0.0.7"; t.family = "1"; }));
    Start();
    EXPECT_EQ(ShownNames(view), (std::vector<std::string>{"מחסן", "כניסה", "Gate"}));

    // The first row is selected and is the current terminal.
    EXPECT_EQ(view->currentIndex().row(), 0);
    EXPECT_TRUE(view->selectionModel()->isRowSelected(0, {}));
    EXPECT_EQ(Current().name, "מחסן");
    EXPECT_EQ(Current().com, "3");

    // Headers, the hidden ID column, the serial row's cells, icons, checks.
    QAbstractItemModel* m = view->model();
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("שם שעון"));
    EXPECT_EQ(m->headerData(8, Qt::Horizontal).toString(), QString::fromUtf8("מספר רשומות בשעון"));
    // Column 9 carries the id (row 0, the terminal with id 2, shows "2") and is the only hidden
    // one.
    EXPECT_TRUE(view->isColumnHidden(9));
    for (int c = 0; c < 9; ++c) EXPECT_FALSE(view->isColumnHidden(c)) << c;
    EXPECT_EQ(m->index(0, 9).data().toString(), "2");
    EXPECT_EQ(m->index(0, 3).data().toString(), "");
    EXPECT_EQ(m->index(0, 5).data().toString(), "115200");
    EXPECT_EQ(m->index(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    for (int r = 0; r < 3; ++r) {
        // Every freshly loaded row starts on the "disconnect" icon key with a real decoration
        // icon, and unchecked.
        EXPECT_EQ(m->index(r, 0).data(gui::TerminalListModel::kIconKeyRole).toString(), "disconnect");
        EXPECT_FALSE(m->index(r, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
        EXPECT_EQ(m->index(r, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    }
    // Columns take their share of the list's width.
    const int width = view->viewport()->width();
    // Column 3 gets 18% of the viewport width, within 2 pixels: a 600-pixel viewport gives it
    // about 108.
    EXPECT_NEAR(view->header()->sectionSize(3), 0.18 * width, 2);
}

TEST_F(ListView, CheckBoxesAndSelectAllNone) {
    for (int id = 1; id <= 3; ++id) AddTerminalRow(home.Path(), Term(id, "T" + std::to_string(id)));
    Start();
    // Shown, so the rows are laid out and the mouse clicks below reach them.
    w->show();
    auto checked = [] {
        std::vector<bool> v;
        for (const auto& r : DevicesList().Rows()) v.push_back(r.checked);
        return v;
    };
    // A click on the row's check box checks that row only, and again clears it.
    const QRect r1 = RowRect(1);
    // The check box sits at the leading edge of column 0: 10 pixels in from the right edge in a
    // right-to-left layout, from the left edge otherwise.
    const int boxX = view->isRightToLeft() ? r1.right() - 10 : r1.left() + 10;
    const QPoint box(boxX, r1.center().y());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(checked(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(view->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // The same point clicked again clears the box, so the click toggles rather than sets.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box);
    EXPECT_EQ(checked(), (std::vector<bool>{false, false, false}));

    // Select-all changes both the core list's flags and the model's check state for every row.
    QTest::mouseClick(Find<QPushButton>(w.get(), "cmdSelectAll"), Qt::LeftButton);
    EXPECT_EQ(checked(), (std::vector<bool>{true, true, true}));
    for (int r = 0; r < 3; ++r) EXPECT_EQ(view->model()->index(r, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    QTest::mouseClick(Find<QPushButton>(w.get(), "cmdSelectNone"), Qt::LeftButton);
    EXPECT_EQ(checked(), (std::vector<bool>{false, false, false}));
}

TEST_F(ListView, HeaderClicksSortAscendingThenDescendingAndKeepTheCurrentRow) {
    AddTerminalRow(home.Path(), Term(1, "B", [](TerminalSpec& t) { t.machine = "2"; }));
    AddTerminalRow(home.Path(), Term(2, "C", [](TerminalSpec& t) { t.machine = "10"; }));
    AddTerminalRow(home.Path(), Term(3, "A", [](TerminalSpec& t) { t.machine = "3"; }));
    Start();
    w->show();
    // Each entry is one header click and what must follow it: the names in order and the header's
    // sort indicator.
    const struct {
        int column;
        std::vector<std::string> order;
        Qt::SortOrder indicator;
    } clicks[] = {
        {0, {"A", "B", "C"}, Qt::AscendingOrder},
        {0, {"C", "B", "A"}, Qt::DescendingOrder},
        {0, {"A", "B", "C"}, Qt::AscendingOrder},
        // Another column starts ascending again; its texts compare as text.
        {1, {"C", "B", "A"}, Qt::AscendingOrder},  // "10" < "2" < "3"
        {1, {"A", "B", "C"}, Qt::DescendingOrder},
    };
    for (const auto& c : clicks) {
        ClickHeader(c.column);
        EXPECT_EQ(ShownNames(view), c.order) << "column " << c.column;
        EXPECT_EQ(view->header()->sortIndicatorSection(), c.column);
        EXPECT_EQ(view->header()->sortIndicatorOrder(), c.indicator);
        // "B" was current from the start and stays selected wherever it goes.
        const int b = static_cast<int>(std::find(c.order.begin(), c.order.end(), "B") - c.order.begin());
        EXPECT_EQ(view->currentIndex().row(), b);
        EXPECT_EQ(Current().name, "B");
    }
}

TEST_F(ListView, ClickingARowMakesItTheCurrentTerminal) {
    AddTerminalRow(home.Path(), Term(1, "First", [](TerminalSpec& t) { t.machine = "4"; t.ip = "10.1.1.1"; }));
    AddTerminalRow(home.Path(), Term(2, "Second", [](TerminalSpec& t) { t.machine = "8"; t.ip = "10.1.1.2:5005"; t.family = "1"; }));
    Start();
    w->show();
    EXPECT_EQ(Current().name, "First");
    // The click lands on column 2, away from the check box in column 0, so it only selects the
    // row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, RowRect(1, 2).center());
    EXPECT_EQ(Current().name, "Second");
    EXPECT_EQ(Current().machine, "8");
    EXPECT_EQ(Current().ip, "10.1.1.2:5005");
    // The family text "1" comes back as the number 1; the first row, which never set it, reads 0.
    EXPECT_EQ(Current().family, 1);
    EXPECT_EQ(DevicesList().CurrentRow(), 1);
    // Back to the first by keyboard.
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(Current().name, "First");
    EXPECT_EQ(Current().family, 0);
}

// The window's seam over the core terminal list, database and start-up.
#include "core_bridge.h"

#include <ctime>

#include "jobs/terminal_load.h"
#include "sdk/session.h"
#include "terminals/terminal_db.h"
#include "terminals/terminal_list.h"

namespace varnel::gui::bridge {

namespace {
// Each function below reads or changes the list that DevicesList returns.
TerminalList& List() { return DevicesList(); }
size_t Index(int row) { return static_cast<size_t>(row); }
}  // namespace

int RowCount() { return static_cast<int>(List().Size()); }
int ColumnCount() { return static_cast<int>(List().Columns().size()); }
std::string Cell(int row, int column) { return List().Row(Index(row)).Text(column); }
bool Checked(int row) { return List().Row(Index(row)).checked; }
void SetChecked(int row, bool checked) { List().SetChecked(Index(row), checked); }
void SetAllChecked(bool checked) { List().SetAllChecked(checked); }
std::string IconKey(int row) { return List().Row(Index(row)).icon; }
std::string Header(int column) { return List().Columns().at(Index(column)).header; }
double WidthFraction(int column) { return List().Columns().at(Index(column)).widthFraction; }
bool Centred(int column) { return List().Columns().at(Index(column)).align == ColumnAlign::Center; }
void SortByColumn(int column) { List().ClickColumn(column); }
int SortColumn() { return List().SortColumn(); }
bool SortDescending() { return List().SortDescending(); }

// Negative or out-of-range rows are ignored; otherwise the list's current row is set before the
// core selects that terminal.
void ClickRow(int row) {
    if (row < 0 || Index(row) >= List().Size()) return;
    List().SetCurrentRow(row);
    SelectTerminalRow(List().Row(Index(row)));
}

int CurrentRow() { return List().CurrentRow(); }
std::string CurrentName() { return Current().name; }
std::string CurrentAddress() { return Current().ip; }

// An empty hook clears the core's listener; otherwise the core's Reset is reported as Reloaded and
// any other change as RowChanged, with the row passed through unchanged.
void SetListHook(std::function<void(ListChange, int)> hook) {
    if (!hook) {
        List().SetListener({});
        return;
    }
    List().SetListener([hook = std::move(hook)](TerminalList::Change c, int row) {
        hook(c == TerminalList::Change::Reset ? ListChange::Reloaded : ListChange::RowChanged, row);
    });
}

// The varnel:: qualification is needed: unqualified, these names would resolve to the bridge's own
// functions of the same name and call themselves.
void OpenTerminalDb() { varnel::OpenTerminalDb(); }
void SetupListColumns() { varnel::SetupListColumns(List()); }
void LoadTerminalList() { varnel::LoadTerminals(List()); }
// Hands ShowPushContacts the current time in seconds, widened to long long, along with the list.
void RefreshPushContacts() { varnel::ShowPushContacts(List(), static_cast<long long>(std::time(nullptr))); }
void CloseTerminalDb() { varnel::CloseTerminalDb(); }

}  // namespace varnel::gui::bridge

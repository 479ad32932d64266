// Temporary in-memory list until the core terminal list lands.
#include "core_bridge.h"

#include <algorithm>
#include <vector>

#include "app/activity_log.h"

namespace varnel::gui::bridge {

namespace {
struct Row {
    std::vector<std::string> cells = std::vector<std::string>(10);
    bool checked = false;
    std::string icon = "disconnect";
};
std::vector<Row> g_rows;
int g_current = -1;
int g_sortColumn = -1;
bool g_descending = false;
std::function<void(ListChange, int)> g_hook;

const char* const kHeaders[10] = {"שם שעון", "מספר שעון", "תקשורת", "כתובת IP", "COM",
                                  "קצב תקשורת", "פעיל", "יצרן", "מספר רשומות בשעון", "ID"};
const double kWidths[10] = {0.17, 0.09, 0.08, 0.18, 0.06, 0.12, 0.05, 0.05, 0.16, 0};

void Notify(ListChange c, int row) {
    if (g_hook) g_hook(c, row);
}
}  // namespace

int RowCount() { return static_cast<int>(g_rows.size()); }
int ColumnCount() { return 10; }
std::string Cell(int row, int column) { return g_rows.at(row).cells.at(column); }
bool Checked(int row) { return g_rows.at(row).checked; }
void SetChecked(int row, bool checked) { g_rows.at(row).checked = checked; }
std::string IconKey(int row) { return g_rows.at(row).icon; }
std::string Header(int column) { return kHeaders[column]; }
double WidthFraction(int column) { return kWidths[column]; }
bool Centred(int column) { return column >= 1 && column <= 8; }
void SortByColumn(int column) {
    g_descending = (column == g_sortColumn) ? !g_descending : false;
    g_sortColumn = column;
    std::string current = g_current >= 0 ? g_rows[g_current].cells[9] : std::string();
    std::stable_sort(g_rows.begin(), g_rows.end(), [&](const Row& a, const Row& b) {
        return g_descending ? b.cells[column] < a.cells[column] : a.cells[column] < b.cells[column];
    });
    for (size_t i = 0; i < g_rows.size(); ++i)
        if (g_rows[i].cells[9] == current) g_current = static_cast<int>(i);
    Notify(ListChange::Reloaded, -1);
}
int SortColumn() { return g_sortColumn; }
bool SortDescending() { return g_descending; }
void ClickRow(int row) { g_current = row; }
int CurrentRow() { return g_current; }
std::string CurrentName() { return g_current >= 0 ? g_rows[g_current].cells[0] : std::string(); }
std::string CurrentAddress() { return g_current >= 0 ? g_rows[g_current].cells[3] : std::string(); }
void SetListHook(std::function<void(ListChange, int)> hook) { g_hook = std::move(hook); }

void OpenTerminalDb() {}
void SetupListColumns() {}
void LoadTerminalList() {
    g_rows.clear();
    g_current = -1;
    Notify(ListChange::Reloaded, -1);
}
void CloseTerminalDb() {}
void PrepareConfiguration() {}
void InitSuprema() {}

bool TRconnect() { return false; }
void Disconnect() {}
void DeleteTerminalRecords() {}
void DownloadRun() { ShowStatus("לא נבחרו שעונים להורדת נתונים"); }
void DateTimeUpdate(const std::function<void(bool)>& enableDownload) {
    enableDownload(false);
    ShowStatus("לא נבחרו שעונים לעדכון");
    enableDownload(true);
}
void UsbImport(const std::string&) {}
void PlainImport(const std::string&) {}

}  // namespace varnel::gui::bridge

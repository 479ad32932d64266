#pragma once
// The main window's terminal list as a core model: rows of ten column texts,
// a check box and an icon key per row, the list's columns, the sort order and
// the current row. The desktop window shows it; the download run, the date
// and time update and the tests read and write the same rows.
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace varnel {

// Column indexes of a terminal row.
enum TerminalColumn : int {
    kColName = 0,        // mName (the row text)
    kColMachine = 1,     // mID
    kColConnection = 2,  // mConnectionType
    kColIp = 3,          // mIP when the connection is the network
    kColCom = 4,         // mCom otherwise
    kColBaud = 5,        // mComBPS otherwise
    kColActive = 6,      // mActive
    kColMaker = 7,       // isSuprema
    kColRecords = 8,     // mRecords
    kColId = 9,          // ID (hidden)
};
inline constexpr int kTerminalColumns = 10;

// Row icon keys the program sets.
inline constexpr const char* kIconDisconnect = "disconnect";
inline constexpr const char* kIconOk = "ok";
inline constexpr const char* kIconBad = "bad";

// Connection type texts as stored in TRmachines.
inline constexpr const char* kConnNetwork = "רשת";
inline constexpr const char* kConnSerial = "טורי";
inline constexpr const char* kConnUsb = "USB";

enum class ColumnAlign { Default, Center };

struct ListColumn {
    std::string header;
    double widthFraction = 0;  // of the list's width when the columns are built; 0 = hidden
    ColumnAlign align = ColumnAlign::Default;
};

struct TerminalRow {
    std::array<std::string, kTerminalColumns> cells;
    bool checked = false;
    std::string icon = kIconDisconnect;
    // mCommKey: not a column, never shown (terminals/terminal_comm_key.h).
    std::string commKey;

    const std::string& Text(int column) const { return cells[static_cast<size_t>(column)]; }
};

class TerminalList {
public:
    // What changed, for a view that repaints.
    enum class Change { Reset, Row };
    // `row` is the changed row's index for Change::Row, -1 for Reset.
    using Listener = std::function<void(Change, int row)>;

    // Columns (empty until SetupListColumns).
    const std::vector<ListColumn>& Columns() const { return columns_; }
    void SetColumns(std::vector<ListColumn> columns);

    size_t Size() const { return rows_.size(); }
    bool Empty() const { return rows_.empty(); }
    const TerminalRow& Row(size_t i) const { return rows_.at(i); }
    const std::vector<TerminalRow>& Rows() const { return rows_; }

    // Removes every row; the current row goes.
    void Clear();
    void AddRow(TerminalRow row);
    // At the end even when the list is sorted (a saved new terminal), and
    // in place (a saved edit): the list is not re-sorted.
    void AppendRow(TerminalRow row);
    void ReplaceRow(size_t i, TerminalRow row);
    // The current row, if it was `i`, goes too.
    void RemoveRow(size_t i);

    void SetChecked(size_t i, bool checked);
    void SetAllChecked(bool checked);  // "select all" / "select none"
    void SetIcon(size_t i, const std::string& icon);

    // The selected (current) row, -1 when none.
    int CurrentRow() const { return current_; }
    void SetCurrentRow(int i);

    // Column click: the sort column clicked again reverses the order,
    // another column sorts ascending. Cell texts compare byte by byte; rows
    // with equal texts keep their order. The current row follows its row.
    void ClickColumn(int column);
    bool Sorted() const { return sortColumn_ >= 0; }
    int SortColumn() const { return sortColumn_; }
    bool SortDescending() const { return descending_; }

    // One listener (the window); replaces any earlier one. Empty to remove.
    void SetListener(Listener listener) { listener_ = std::move(listener); }

private:
    void Notify(Change change, int row) const;
    void SortRows();

    std::vector<ListColumn> columns_;
    std::vector<TerminalRow> rows_;
    int current_ = -1;
    int sortColumn_ = -1;
    bool descending_ = false;
    Listener listener_;
};

// The main window's list `lvDevices`: the one the start-up loads and the
// download run and the date and time update walk.
TerminalList& DevicesList();

// Rebuilds the list's ten columns with their headers, width fractions and
// alignment.
void SetupListColumns(TerminalList& list = DevicesList());

}  // namespace varnel

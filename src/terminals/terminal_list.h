#pragma once
// The main window's terminal list as a core model: rows of ten column texts,
// a check box and an icon key per row, the list's columns, the sort order and
// the current row. The desktop window shows it; the download run, the date
// and time update and the tests read and write the same rows.
#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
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
// A push terminal heard from within three poll intervals, and one not.
inline constexpr const char* kIconPushSeen = "connect";
inline constexpr const char* kIconPushUnseen = kIconDisconnect;

// Connection type texts as stored in TRmachines.
inline constexpr const char* kConnNetwork = "רשת";
inline constexpr const char* kConnSerial = "טורי";
inline constexpr const char* kConnUsb = "USB";
// A terminal that calls us over HTTP (it has a serial number, no address).
inline constexpr const char* kConnPush = "push";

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
    // mSite: the site the terminal belongs to (empty: none); not a column
    // of the main list.
    std::string site;

    const std::string& Text(int column) const { return cells[static_cast<size_t>(column)]; }
};

// Safe to share between threads: a run writes icons from its own thread
// while the window reads cells; readers get copies, never references into
// rows that may change under them. The listener is called on the thread that
// made the change, after the change, with no lock held.
class TerminalList {
public:
    // What changed, for a view that repaints.
    enum class Change { Reset, Row };
    // `row` is the changed row's index for Change::Row, -1 for Reset.
    using Listener = std::function<void(Change, int row)>;

    TerminalList() = default;
    // Takes the rows, columns, order and listener; `other` is left empty.
    TerminalList(TerminalList&& other) noexcept;
    TerminalList& operator=(TerminalList&&) = delete;

    // Columns (empty until SetupListColumns).
    std::vector<ListColumn> Columns() const;
    void SetColumns(std::vector<ListColumn> columns);

    size_t Size() const;
    bool Empty() const;
    // Copies: another thread may change the row right after.
    TerminalRow Row(size_t i) const;
    std::vector<TerminalRow> Rows() const;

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
    int CurrentRow() const;
    void SetCurrentRow(int i);

    // Column click: the sort column clicked again reverses the order,
    // another column sorts ascending. Cell texts compare byte by byte; rows
    // with equal texts keep their order. The current row follows its row.
    void ClickColumn(int column);
    bool Sorted() const;
    int SortColumn() const;
    bool SortDescending() const;

    // One listener (the window); replaces any earlier one. Empty to remove.
    // Returns once no call of the listener it replaces is in progress; the
    // listener itself must not set another.
    void SetListener(Listener listener);

private:
    void Notify(Change change, int row) const;
    void SortRows();  // with mutex_ held

    mutable std::mutex mutex_;

    std::vector<ListColumn> columns_;
    std::vector<TerminalRow> rows_;
    int current_ = -1;
    int sortColumn_ = -1;
    bool descending_ = false;
    // Apart from the rows, so a listener may read the list; recursive, so a
    // listener may also change it (its own notice comes at once).
    mutable std::recursive_mutex listenerMutex_;
    Listener listener_;
};

// The main window's list `lvDevices`: the one the start-up loads and the
// download run and the date and time update walk.
TerminalList& DevicesList();

// Rebuilds the list's ten columns with their headers, width fractions and
// alignment.
void SetupListColumns(TerminalList& list = DevicesList());

}  // namespace varnel

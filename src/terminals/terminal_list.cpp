/*
 * Keeps the terminal rows, columns, sort order and current row behind one mutex and tells a single
 * listener after each change. Every changing method does its work inside a locked block, lets go
 * of mutex_, and only then calls Notify, which takes only the recursive listenerMutex_. This lets
 * a listener read the list, or change it, without blocking on the row lock. Readers always get
 * copies. While a sort column is set, SortRows runs under mutex_ on each column click and on each
 * AddRow, and the current index is carried across the sort by tagging its row.
 */
#include "terminals/terminal_list.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace varnel {

using Lock = std::lock_guard<std::mutex>;

TerminalList::TerminalList(TerminalList&& other) noexcept {
    // Both of other's mutexes are taken together, and scoped_lock avoids lock-order deadlock, so
    // no change or notice on other can run while it is emptied.
    std::scoped_lock lock(other.mutex_, other.listenerMutex_);
    columns_ = std::move(other.columns_);
    rows_ = std::move(other.rows_);
    current_ = std::exchange(other.current_, -1);
    sortColumn_ = std::exchange(other.sortColumn_, -1);
    descending_ = std::exchange(other.descending_, false);
    listener_ = std::move(other.listener_);
    // A moved-from std::function is not guaranteed to be empty, so it is cleared here; otherwise
    // other could still call the window.
    other.listener_ = nullptr;
}

std::vector<ListColumn> TerminalList::Columns() const {
    Lock lock(mutex_);
    return columns_;
}

void TerminalList::SetColumns(std::vector<ListColumn> columns) {
    {
        Lock lock(mutex_);
        columns_ = std::move(columns);
        // The old sort column indexed the old columns, so the sort order is dropped; the rows keep
        // their present order.
        sortColumn_ = -1;
        descending_ = false;
    }
    Notify(Change::Reset, -1);
}

size_t TerminalList::Size() const {
    Lock lock(mutex_);
    return rows_.size();
}

bool TerminalList::Empty() const {
    Lock lock(mutex_);
    return rows_.empty();
}

TerminalRow TerminalList::Row(size_t i) const {
    Lock lock(mutex_);
    return rows_.at(i);
}

std::vector<TerminalRow> TerminalList::Rows() const {
    Lock lock(mutex_);
    return rows_;
}

void TerminalList::Clear() {
    {
        Lock lock(mutex_);
        rows_.clear();
        current_ = -1;
    }
    Notify(Change::Reset, -1);
}

void TerminalList::AddRow(TerminalRow row) {
    {
        Lock lock(mutex_);
        rows_.push_back(std::move(row));
        // A sorted list keeps its order as rows arrive, as a sorted list view does.
        if (sortColumn_ >= 0) SortRows();
    }
    // Reset rather than Row, because a sort may have moved any row.
    Notify(Change::Reset, -1);
}

void TerminalList::AppendRow(TerminalRow row) {
    {
        Lock lock(mutex_);
        rows_.push_back(std::move(row));
    }
    Notify(Change::Reset, -1);
}

void TerminalList::ReplaceRow(size_t i, TerminalRow row) {
    {
        Lock lock(mutex_);
        // at() throws std::out_of_range on a bad index; the lock_guard still unlocks, and no
        // notice is sent.
        rows_.at(i) = std::move(row);
    }
    Notify(Change::Row, static_cast<int>(i));
}

void TerminalList::RemoveRow(size_t i) {
    {
        Lock lock(mutex_);
        if (i >= rows_.size()) throw std::out_of_range("TerminalList::RemoveRow");
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
        const int removed = static_cast<int>(i);
        // Later rows shift down by one, so current_ follows them. With current 3, removing row 1
        // leaves 2, and removing row 3 leaves -1.
        if (current_ == removed) current_ = -1;
        else if (current_ > removed) --current_;
    }
    Notify(Change::Reset, -1);
}

void TerminalList::SetChecked(size_t i, bool checked) {
    {
        Lock lock(mutex_);
        rows_.at(i).checked = checked;
    }
    Notify(Change::Row, static_cast<int>(i));
}

void TerminalList::SetAllChecked(bool checked) {
    {
        Lock lock(mutex_);
        for (auto& r : rows_) r.checked = checked;
    }
    Notify(Change::Reset, -1);
}

void TerminalList::SetIcon(size_t i, const std::string& icon) {
    {
        Lock lock(mutex_);
        auto& r = rows_.at(i);
        // An unchanged icon sends no notice, so a run that sets the same icon again causes no
        // repaint.
        if (r.icon == icon) return;
        r.icon = icon;
    }
    Notify(Change::Row, static_cast<int>(i));
}

int TerminalList::CurrentRow() const {
    Lock lock(mutex_);
    return current_;
}

void TerminalList::SetCurrentRow(int i) {
    Lock lock(mutex_);
    // Any index outside 0..Size()-1 becomes -1; for example, 5 on a five-row list. Selection
    // changes send no notice.
    current_ = (i >= 0 && static_cast<size_t>(i) < rows_.size()) ? i : -1;
}

void TerminalList::ClickColumn(int column) {
    if (column < 0 || column >= kTerminalColumns) return;
    {
        Lock lock(mutex_);
        // On an unsorted list, clicking column 3 sorts it ascending, clicking 3 again sorts it
        // descending, and clicking 0 next sorts ascending by column 0.
        if (sortColumn_ >= 0 && column == sortColumn_) {
            descending_ = !descending_;
        } else {
            sortColumn_ = column;
            descending_ = false;
        }
        SortRows();
    }
    Notify(Change::Reset, -1);
}

bool TerminalList::Sorted() const {
    Lock lock(mutex_);
    return sortColumn_ >= 0;
}

int TerminalList::SortColumn() const {
    Lock lock(mutex_);
    return sortColumn_;
}

bool TerminalList::SortDescending() const {
    Lock lock(mutex_);
    return descending_;
}

void TerminalList::SortRows() {
    // Carry the current row along by marking it before the sort.
    std::vector<std::pair<TerminalRow, bool>> tagged;
    // Rows are moved out into pairs and moved back after the sort, so no row text is copied.
    tagged.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i)
        tagged.emplace_back(std::move(rows_[i]), static_cast<int>(i) == current_);
    const size_t col = static_cast<size_t>(sortColumn_);
    const bool desc = descending_;
    std::stable_sort(tagged.begin(), tagged.end(), [col, desc](const auto& a, const auto& b) {
        const std::string& x = a.first.cells[col];
        const std::string& y = b.first.cells[col];
        // Descending swaps the operands instead of negating the result, so equal cells still
        // compare false both ways and stable_sort keeps their earlier order.
        return desc ? y < x : x < y;
    });
    rows_.clear();
    current_ = -1;
    for (size_t i = 0; i < tagged.size(); ++i) {
        if (tagged[i].second) current_ = static_cast<int>(i);
        rows_.push_back(std::move(tagged[i].first));
    }
}

void TerminalList::SetListener(Listener listener) {
    // Taking listenerMutex_ waits for any Notify in progress on another thread, which is why the
    // replaced listener is out of use on return.
    std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
    listener_ = std::move(listener);
}

void TerminalList::Notify(Change change, int row) const {
    // The recursive lock lets a listener's own change on this thread send its notice at once,
    // inside the first call.
    std::lock_guard<std::recursive_mutex> lock(listenerMutex_);
    if (listener_) listener_(change, row);
}

TerminalList& DevicesList() {
    // Built on first use; C++ makes this initialisation thread-safe.
    static TerminalList list;
    return list;
}

void SetupListColumns(TerminalList& list) {
    // Ten columns in TerminalColumn order. The ID column's width of 0 hides it, and setting the
    // columns also clears the sort.
    list.SetColumns({
        {"שם שעון", 0.17, ColumnAlign::Default},
        {"מספר שעון", 0.09, ColumnAlign::Center},
        {"תקשורת", 0.08, ColumnAlign::Center},
        {"כתובת IP", 0.18, ColumnAlign::Center},
        {"COM", 0.06, ColumnAlign::Center},
        {"קצב תקשורת", 0.12, ColumnAlign::Center},
        {"פעיל", 0.05, ColumnAlign::Center},
        {"יצרן", 0.05, ColumnAlign::Center},
        {"מספר רשומות בשעון", 0.16, ColumnAlign::Center},
        {"ID", 0.0, ColumnAlign::Default},
    });
}

}  // namespace varnel

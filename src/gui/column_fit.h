#pragma once
// Column widths of a list from the shares the core gives them, fitted to the
// list's width: shares that add up to more than the whole are scaled down
// (no horizontal scroll bar), and a column narrower than its header text
// takes the difference from the columns that have room to spare.
#include <vector>

class QTreeView;

namespace varnel::gui {

// `shares`: fractions of `width`, 0 for a hidden column; `minimum`: the
// width each column needs for its header. The widths, 0 for hidden columns;
// they add up to at most `width` whenever the minimums of the shown columns
// fit in it.
std::vector<int> FitColumns(const std::vector<double>& shares, const std::vector<int>& minimum, int width);

// Hides the columns whose share is 0 and sizes the others by FitColumns
// over the view's visible width, each at least as wide as its header.
void ApplyColumnShares(QTreeView* view, const std::vector<double>& shares);

}  // namespace varnel::gui

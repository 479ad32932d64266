/*
 * Turns fractional column shares into pixel widths and applies them to a Qt tree view. FitColumns
 * scales the shares to the width, then moves pixels from columns wider than their minimum to the
 * columns narrower than theirs, in proportion. ApplyColumnShares uses each header section's size
 * hint as that minimum, fits the columns to the viewport width, hides those that come out 0 and
 * resizes the rest.
 */
#include "column_fit.h"

#include <QHeaderView>
#include <QTreeView>
#include <algorithm>

namespace varnel::gui {

std::vector<int> FitColumns(const std::vector<double>& shares, const std::vector<int>& minimum, int width) {
    const size_t n = shares.size();
    std::vector<int> out(n, 0);
    double total = 0;
    for (double s : shares) total += std::max(s, 0.0);
    // Negative shares count as zero in the total; with no positive share or no width, every width
    // comes back 0.
    if (total <= 0 || width <= 0) return out;
    // Scales only down: shares {0.6, 0.6} on width 100 total 1.2, so each becomes 0.6/1.2*100 =
    // 50, while shares totalling under 1 keep their own fractions.
    const double scale = total > 1.0 ? 1.0 / total : 1.0;
    for (size_t c = 0; c < n; ++c)
        if (shares[c] > 0) out[c] = static_cast<int>(shares[c] * scale * width);
    // Columns short of their header take what they lack from the others'
    // room above their own header, in proportion to that room.
    auto need = [&](size_t c) { return c < minimum.size() ? minimum[c] : 0; };
    long lacking = 0, room = 0;
    for (size_t c = 0; c < n; ++c) {
        // A column whose width truncated to 0 counts as hidden, neither lacking nor giving room.
        if (out[c] == 0) continue;
        if (out[c] < need(c)) lacking += need(c) - out[c];
        else room += out[c] - need(c);
    }
    if (lacking == 0 || room == 0) return out;
    const long taken = std::min(lacking, room);
    // The first-pass widths, so every add and cut is computed from them and not from a width
    // already changed.
    const std::vector<int> fitted = out;
    long given = 0;
    for (size_t c = 0; c < n; ++c) {
        if (fitted[c] > 0 && fitted[c] < need(c)) {
            // Each short column gets its floored share of `taken`: with minimums {70, 10} on the
            // 50/50 example, lacking is 20 and room 40, so the first column gets 20*20/20 = 20.
            const long add = taken * (need(c) - fitted[c]) / lacking;
            out[c] += static_cast<int>(add);
            given += add;
        }
    }
    long cutTotal = 0;
    for (size_t c = 0; c < n; ++c) {
        if (fitted[c] > need(c)) {
            // In the example the second column loses 20*40/40 = 20 and ends at 30, keeping the
            // total at 100; floor division can leave cutTotal below given.
            const long cut = given * (fitted[c] - need(c)) / room;
            out[c] -= static_cast<int>(cut);
            cutTotal += cut;
        }
    }
    // What rounding left over, a pixel at a time from those with room.
    for (size_t c = 0; c < n && cutTotal < given; ++c) {
        if (out[c] > need(c) && fitted[c] > need(c)) {
            --out[c];
            ++cutTotal;
        }
    }
    return out;
}

void ApplyColumnShares(QTreeView* view, const std::vector<double>& shares) {
    QHeaderView* header = view->header();
    std::vector<int> minimum;
    for (int c = 0; c < static_cast<int>(shares.size()); ++c) minimum.push_back(header->sectionSizeHint(c));
    const std::vector<int> widths = FitColumns(shares, minimum, view->viewport()->width());
    for (int c = 0; c < static_cast<int>(shares.size()); ++c) {
        view->setColumnHidden(c, widths[static_cast<size_t>(c)] <= 0);
        if (widths[static_cast<size_t>(c)] > 0) header->resizeSection(c, widths[static_cast<size_t>(c)]);
    }
}

}  // namespace varnel::gui

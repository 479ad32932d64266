// Column widths fitted to a list: shares over the whole are scaled down,
// headers wider than their share take room from columns that have some.
#include <gtest/gtest.h>

#include <numeric>

#include "column_fit.h"

using varnel::gui::FitColumns;

namespace {

int Sum(const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0); }

TEST(FitColumns, SharesHeadersAndHiddenColumns) {
    struct Case {
        const char* what;
        std::vector<double> shares;
        std::vector<int> minimum;
        int width;
        std::vector<int> widths;
    } cases[] = {
        {"shares within the whole are kept", {0.5, 0.25, 0.0}, {10, 10, 10}, 400, {200, 100, 0}},
        {"shares over the whole are scaled down", {0.6, 0.6}, {0, 0}, 300, {150, 150}},
        {"a header wider than its share takes from the others",
         {0.5, 0.1, 0.4},
         {20, 80, 20},
         400,
         {177, 80, 143}},
        {"room that cannot cover every header is shared out", {0.5, 0.5}, {150, 150}, 200, {100, 100}},
        {"nothing to show", {0.0, 0.0}, {10, 10}, 400, {0, 0}},
    };
    for (const auto& k : cases) EXPECT_EQ(FitColumns(k.shares, k.minimum, k.width), k.widths) << k.what;
}

TEST(FitColumns, TheManagementListFitsItsWidth) {
    // The management list's shares add up to 1.04; its last header is long.
    const std::vector<double> shares = {0.17, 0.11, 0.09, 0.18, 0.07, 0.13, 0.07, 0.07, 0.15, 0.0};
    const std::vector<int> minimum = {60, 70, 55, 60, 40, 80, 40, 40, 125, 20};
    for (int width : {700, 880, 1200}) {
        const std::vector<int> w = FitColumns(shares, minimum, width);
        EXPECT_LE(Sum(w), width) << width;
        EXPECT_GE(Sum(w), width - 10) << width;
        for (size_t c = 0; c < 9; ++c) EXPECT_GE(w[c], minimum[c]) << width << " column " << c;
        EXPECT_EQ(w[9], 0);
    }
}

}  // namespace

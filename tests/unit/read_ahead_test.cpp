// Work started ahead of its turn: every index once, never more at once than
// the width, never too far ahead of the one in hand, and width 1 as a plain
// loop on the caller's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sdk/read_ahead.h"

namespace varnel {
namespace {

TEST(ReadAhead, WidthOneRunsEachIndexOnTheCallerWhenItsTurnComes) {
    std::vector<size_t> ran;
    std::vector<std::thread::id> where;
    ReadAhead r(5, 1, [&](size_t k) {
        ran.push_back(k);
        where.push_back(std::this_thread::get_id());
        return size_t{0};
    });
    EXPECT_TRUE(ran.empty()) << "nothing starts before its turn";
    for (size_t k = 0; k < 5; ++k) {
        r.Wait(k);
        ASSERT_EQ(ran.size(), k + 1);
        EXPECT_EQ(ran.back(), k);
        EXPECT_EQ(where.back(), std::this_thread::get_id());
    }
}

TEST(ReadAhead, BoundedAtOnceAndAheadEveryIndexOnce) {
    constexpr size_t kCount = 60;
    constexpr int kWidth = 3;
    std::atomic<int> running{0}, most{0};
    std::atomic<size_t> inHand{0}, furthest{0};
    std::vector<std::atomic<int>> runs(kCount);
    std::vector<std::atomic<bool>> finished(kCount);
    {
        ReadAhead r(kCount, kWidth, [&](size_t k) {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // How far ahead of the index in hand this one started.
            const size_t ahead = k - std::min(k, inHand.load());
            size_t f = furthest.load();
            while (ahead > f && !furthest.compare_exchange_weak(f, ahead)) {
            }
            ++runs[k];
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            finished[k] = true;
            --running;
            return size_t{0};
        });
        for (size_t k = 0; k < kCount; ++k) {
            inHand = k;
            r.Wait(k);
            EXPECT_TRUE(finished[k]) << "Wait returned before work " << k << " ended";
            // The caller handles slowly: work runs ahead meanwhile.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    EXPECT_LE(most.load(), kWidth);
    EXPECT_LE(furthest.load(), ReadAhead::kAheadWidths * kWidth);
    for (size_t k = 0; k < kCount; ++k) EXPECT_EQ(runs[k].load(), 1) << k;
}

TEST(ReadAhead, WorkDoneAheadHoldsNoMoreThanItsBudget) {
    // Each piece holds 60 bytes of a 100-byte budget: a new one starts only
    // while at most one done piece is held; the other one under way (width
    // 2) may end meanwhile. Without the budget eight would run ahead.
    constexpr size_t kCount = 30;
    std::atomic<size_t> inHand{0}, doneAhead{0}, mostWaiting{0};
    std::vector<std::atomic<bool>> finished(kCount);
    {
        ReadAhead r(
            kCount, 2,
            [&](size_t k) {
                size_t waiting = 0;
                for (size_t j = inHand.load() + 1; j < kCount; ++j) waiting += finished[j] ? 1 : 0;
                size_t m = mostWaiting.load();
                while (waiting > m && !mostWaiting.compare_exchange_weak(m, waiting)) {
                }
                finished[k] = true;
                ++doneAhead;
                return size_t{60};
            },
            100);
        for (size_t k = 0; k < kCount; ++k) {
            r.Wait(k);
            inHand = k;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    EXPECT_EQ(doneAhead.load(), kCount);
    EXPECT_LE(mostWaiting.load(), 2u);
}

TEST(ReadAhead, WorkThatThrowsIsRethrownInItsTurnOnly) {
    ReadAhead r(6, 4, [](size_t k) {
        if (k == 3) throw std::runtime_error("terminal 3 went wrong");
        return size_t{0};
    });
    for (size_t k = 0; k < 3; ++k) EXPECT_NO_THROW(r.Wait(k));
    EXPECT_THROW(r.Wait(3), std::runtime_error);
    EXPECT_NO_THROW(r.Wait(4));
}

TEST(ReadAhead, StopStartsNothingNewAndEndsWithWhatIsUnderWay) {
    std::atomic<int> started{0};
    std::atomic<bool> release{false};
    {
        ReadAhead r(100, 2, [&](size_t) {
            ++started;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return size_t{0};
        });
        while (started.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        r.Stop();
        release = true;
    }  // the destructor waits for the two under way
    EXPECT_EQ(started.load(), 2);
}

}  // namespace
}  // namespace varnel

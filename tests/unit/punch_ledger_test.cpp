// The punch ledger on a real SQLite file: identities known by range, a batch
// committed whole or taken back whole, pruning by when punches were taken,
// wall-clock seconds both ways; and the records journal asking the ledger
// whether a batch's lines stay.
#include <gtest/gtest.h>

#include <array>
#include <ctime>

#include "ledger/punch.h"
#include "ledger/punch_ledger.h"
#include "records/records_journal.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

Punch P(const std::string& key, const std::string& user, int64_t time, int state = 0, int verify = 1,
        const std::string& work = "0") {
    Punch p;
    p.terminalKey = key;
    p.enrollment = user;
    p.time = time;
    p.state = state;
    p.verify = verify;
    p.workCode = work;
    p.terminal = "001";
    return p;
}

std::vector<const Punch*> Ptrs(const std::vector<Punch>& v) {
    std::vector<const Punch*> out;
    for (const auto& p : v) out.push_back(&p);
    return out;
}

TEST(WallTime, SecondsAndFieldsGoBothWays) {
    struct Case {
        int y, mo, d, h, mi, s;
        int64_t seconds;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2000, 2, 29, 12, 0, 0, 951825600},
        {2026, 3, 1, 8, 0, 0, 1772352000},
        {2099, 12, 31, 23, 59, 59, 4102444799},
    };
    for (const auto& c : cases) {
        int64_t s = -1;
        ASSERT_TRUE(WallSeconds(c.y, c.mo, c.d, c.h, c.mi, c.s, s)) << c.y;
        EXPECT_EQ(s, c.seconds) << c.y;
        const WallTime w = WallFields(s);
        EXPECT_EQ(w.year, c.y);
        EXPECT_EQ(w.month, c.mo);
        EXPECT_EQ(w.day, c.d);
        EXPECT_EQ(w.hour, c.h);
        EXPECT_EQ(w.minute, c.mi);
        EXPECT_EQ(w.second, c.s);
    }
    int64_t s = 0;
    for (auto bad : {std::array{2001, 2, 29, 0, 0, 0}, std::array{2026, 13, 1, 0, 0, 0}, std::array{2026, 4, 31, 0, 0, 0},
                     std::array{2026, 1, 1, 24, 0, 0}, std::array{2026, 1, 0, 0, 0, 0}, std::array{2026, 1, 1, 0, 60, 0}})
        EXPECT_FALSE(WallSeconds(bad[0], bad[1], bad[2], bad[3], bad[4], bad[5], s)) << bad[1] << "/" << bad[2];
}

class PunchLedgerTest : public ::testing::Test {
protected:
    TempFolder dir;
    PunchLedger ledger{db::OpenSqlite(dir.File("Punches.sqlite"))};
};

TEST_F(PunchLedgerTest, KnownIsEveryFieldOfTheIdentityWithinTheSpan) {
    const std::vector<Punch> taken = {P("ZK:A", "7", 1000), P("ZK:A", "7", 2000, 1), P("ZK:B", "7", 1000)};
    ledger.Record(NewBatchNumber(), "T", Ptrs(taken));
    const auto known = ledger.Known({"ZK:A"}, 0, 5000);
    EXPECT_EQ(known.size(), 2u);
    EXPECT_TRUE(known.count(P("ZK:A", "7", 1000).Identity()));
    // Any field apart makes another punch.
    for (const Punch& other : {P("ZK:A", "7", 1001), P("ZK:A", "8", 1000), P("ZK:A", "7", 1000, 1),
                               P("ZK:A", "7", 1000, 0, 2), P("ZK:A", "7", 1000, 0, 1, "5"), P("ZK:B", "7", 2000)})
        EXPECT_FALSE(known.count(other.Identity())) << other.Identity();
    // Outside the span asked for: not looked at.
    EXPECT_EQ(ledger.Known({"ZK:A"}, 1500, 5000).size(), 1u);
    EXPECT_EQ(ledger.Known({"ZK:A", "ZK:B"}, 0, 5000).size(), 3u);
}

TEST_F(PunchLedgerTest, ABatchIsCommittedWholeAndForgottenWithoutTouchingOthers) {
    const std::vector<Punch> first = {P("ZK:A", "1", 10), P("ZK:A", "2", 20)};
    const int64_t b1 = NewBatchNumber();
    ledger.Record(b1, "T", Ptrs(first));
    // The second batch comes again with one punch of the first.
    const std::vector<Punch> second = {P("ZK:A", "2", 20), P("ZK:A", "3", 30)};
    const int64_t b2 = NewBatchNumber();
    EXPECT_GT(b2, b1);
    ledger.Record(b2, "T", Ptrs(second));
    EXPECT_TRUE(ledger.BatchCommitted(b1));
    EXPECT_TRUE(ledger.BatchCommitted(b2));
    EXPECT_EQ(ledger.Count(), 3);
    ledger.Forget(b2, Ptrs(second));
    EXPECT_FALSE(ledger.BatchCommitted(b2));
    // The punch the first batch recorded stays.
    const auto left = ledger.List(std::nullopt, std::nullopt);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].enrollment, "1");
    EXPECT_EQ(left[1].enrollment, "2");
}

TEST_F(PunchLedgerTest, PruningForgetsWhatWasTakenBeforeTheCutoffOnceADay) {
    const std::vector<Punch> p = {P("ZK:A", "1", 10)};
    ledger.Record(NewBatchNumber(), "T", Ptrs(p));
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Taken now: a cutoff a day ago keeps it.
    EXPECT_EQ(ledger.Prune(now - 86400, now), 0);
    EXPECT_EQ(ledger.Count(), 1);
    // Not a day since the last prune: nothing is looked at.
    EXPECT_EQ(ledger.Prune(now + 10, now + 100), -1);
    EXPECT_EQ(ledger.Count(), 1);
    EXPECT_EQ(ledger.Prune(now + 10, now + 86400), 1);
    EXPECT_EQ(ledger.Count(), 0);
}

TEST_F(PunchLedgerTest, ListsBySpanAndTerminalKeys) {
    const std::vector<Punch> p = {P("ZK:A", "1", 100), P("ZK:B", "2", 200), P("USB:1", "3", 300)};
    ledger.Record(NewBatchNumber(), "T", Ptrs(p));
    EXPECT_EQ(ledger.List(150, std::nullopt).size(), 2u);
    EXPECT_EQ(ledger.List(std::nullopt, 250).size(), 2u);
    const auto some = ledger.List(std::nullopt, std::nullopt, {"ZK:A", "USB:1"});
    ASSERT_EQ(some.size(), 2u);
    EXPECT_EQ(some[0].enrollment, "1");
    EXPECT_EQ(some[1].enrollment, "3");
    ledger.NoteTerminal("ZK:A", "1", "Gate", 5);
    ledger.NoteTerminal("ZK:A", "2", "Gate 2", 6);  // renumbered: the later note holds
    EXPECT_EQ(ledger.KeysOfMachine("2"), std::vector<std::string>{"ZK:A"});
    EXPECT_TRUE(ledger.KeysOfMachine("1").empty());
    EXPECT_EQ(ledger.KeysOfName("Gate 2"), std::vector<std::string>{"ZK:A"});
}

// Lines of a batch left in hand by a run that died: the ledger decides.
TEST(RecordsJournalBatch, TheLedgerSaysWhetherTheLinesOfABatchStay) {
    struct Case {
        std::optional<bool> committed;
        bool kept;
    } cases[] = {{true, true}, {false, false}, {std::nullopt, true}};
    for (const auto& c : cases) {
        TempFolder dir;
        const std::string records = dir.File("Records.dat");
        WriteFile(records, "old\r\n");
        {
            RecordsJournal j(dir.Path());
            j.Begin("T1", {records}, 4242);
            WriteFile(records, "old\r\nnew\r\n");
        }
        RecordsJournal next(dir.Path());
        int64_t asked = 0;
        const auto r = next.Recover([&](int64_t batch) {
            asked = batch;
            return c.committed;
        });
        EXPECT_EQ(asked, 4242);
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.batch, 4242);
        EXPECT_EQ(ReadFile(records), c.kept ? "old\r\nnew\r\n" : "old\r\n");
        ASSERT_FALSE(c.kept && r.notes.empty());
        if (c.kept) {
            EXPECT_NE(r.notes[0].find(c.committed ? "is in the punch ledger" : "may be there twice"),
                      std::string::npos)
                << r.notes[0];
        }
        // Done: a second start finds nothing.
        RecordsJournal again(dir.Path());
        EXPECT_FALSE(again.Recover([](int64_t) { return std::optional<bool>(false); }).found);
        EXPECT_EQ(ReadFile(records), c.kept ? "old\r\nnew\r\n" : "old\r\n");
    }
}

}  // namespace
}  // namespace varnel

// The records journal: lines in hand are taken back, kept lines stay (with
// their pending last-record file), and nothing else is ever touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "records/records_journal.h"
#include "support/temp_folder.h"

namespace varnel {
namespace {

using test::FileExists;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

void Append(const std::string& path, const std::string& bytes) { WriteFile(path, ReadFile(path) + bytes); }

class RecordsJournalTest : public ::testing::Test {
protected:
    TempFolder dir;
    std::string Records() { return dir.File("Records.dat"); }
    std::string Second() { return dir.File("TANEXAL.txt"); }
};

TEST_F(RecordsJournalTest, ARunThatDiedWhileWritingIsTakenBackAtTheNextStart) {
    // Files that were there and one that the run created.
    WriteFile(Records(), "old 1\r\nold 2\r\n");
    {
        RecordsJournal j(dir.Path());
        EXPECT_FALSE(j.Recover().found);
        j.Begin("T1", {Records(), Second()});
        Append(Records(), "new 1\r\nnew 2\r\n");
        Append(Second(), "second\r\n");
        // The process dies here: no Finish, no Close.
    }
    RecordsJournal next(dir.Path());
    const auto r = next.Recover();
    EXPECT_TRUE(r.found);
    EXPECT_FALSE(r.kept);
    EXPECT_EQ(r.owner, "T1");
    EXPECT_EQ(r.bytesTakenBack, 14 + 8);
    EXPECT_EQ(ReadFile(Records()), "old 1\r\nold 2\r\n");
    EXPECT_EQ(ReadFile(Second()), "");
    // Done once: a later start finds nothing to do.
    RecordsJournal later(dir.Path());
    EXPECT_FALSE(later.Recover().found);
    EXPECT_EQ(ReadFile(Records()), "old 1\r\nold 2\r\n");
}

TEST_F(RecordsJournalTest, KeptLinesStayAndThePendingLastRecordFileIsWritten) {
    WriteFile(Records(), "old\r\n");
    {
        RecordsJournal j(dir.Path());
        j.Begin("1_attlog.dat", {Records()});
        Append(Records(), "new\r\n");
        j.Keep(dir.File("1_LastRec.dat"), "last line\r\n");
    }
    RecordsJournal next(dir.Path());
    const auto r = next.Recover();
    EXPECT_TRUE(r.kept);
    EXPECT_EQ(ReadFile(Records()), "old\r\nnew\r\n");
    EXPECT_EQ(ReadFile(dir.File("1_LastRec.dat")), "last line\r\n");
}

TEST_F(RecordsJournalTest, LinesAfterKeptOnesAreTakenBackAndTheKeptOnesStay) {
    // Terminal after terminal: each kept (cleared), the next begun where it
    // ended; the run dies while writing the third.
    WriteFile(Records(), "old\r\n");
    const std::string journal = dir.File(RecordsJournal::kFileName);
    {
        RecordsJournal j(dir.Path());
        for (const char* t : {"T1", "T2"}) {
            j.Begin(t, {Records()});
            Append(Records(), std::string(t) + "\r\n");
            j.Keep();
            j.Finish();
        }
        const std::string before = ReadFile(journal);
        j.Begin("T3", {Records()});
        EXPECT_EQ(ReadFile(journal), before) << "no write needed: the kept journal covers it";
        Append(Records(), "T3 part");
    }
    RecordsJournal next(dir.Path());
    const auto r = next.Recover();
    EXPECT_TRUE(r.kept);
    EXPECT_EQ(r.owner, "T2");
    EXPECT_EQ(r.bytesTakenBack, 7);
    EXPECT_EQ(ReadFile(Records()), "old\r\nT1\r\nT2\r\n");
}

TEST_F(RecordsJournalTest, FinishedLinesStayAndARollbackTakesBackEvenKeptOnes) {
    WriteFile(Records(), "old\r\n");
    RecordsJournal j(dir.Path());
    j.Begin("T1", {Records()});
    Append(Records(), "one\r\n");
    j.Finish();
    j.Begin("T2", {Records()});
    Append(Records(), "two\r\n");
    j.Keep();  // the clear went out ...
    std::string error;
    ASSERT_TRUE(j.Rollback(error)) << error;  // ... and was refused
    EXPECT_EQ(ReadFile(Records()), "old\r\none\r\n");
    j.Close();
    RecordsJournal next(dir.Path());
    next.Recover();
    EXPECT_EQ(ReadFile(Records()), "old\r\none\r\n");
}

TEST_F(RecordsJournalTest, AFileReplacedOrEmptiedMeanwhileIsLeftAlone) {
    for (bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "emptied");
        WriteFile(Records(), "old\r\n");
        {
            RecordsJournal j(dir.Path());
            j.Recover();
            j.Begin("T1", {Records()});
            Append(Records(), "new\r\n");
        }
        if (replaced) {
            // The payroll program took the file away and a new one was made.
            std::filesystem::rename(Records(), dir.File("taken.dat"));
            WriteFile(Records(), "other program's line\r\n");
        } else {
            WriteFile(Records(), "");
        }
        RecordsJournal next(dir.Path());
        next.Recover();
        EXPECT_EQ(ReadFile(Records()), replaced ? "other program's line\r\n" : "");
    }
}

TEST_F(RecordsJournalTest, AJournalTornByACrashTouchesNothing) {
    WriteFile(Records(), "old\r\n");
    {
        RecordsJournal j(dir.Path());
        j.Begin("T1", {Records()});
        Append(Records(), "new\r\n");
    }
    std::string text = ReadFile(dir.File(RecordsJournal::kFileName));
    ASSERT_GT(text.size(), 40u);
    text[text.size() / 2] ^= 1;
    WriteFile(dir.File(RecordsJournal::kFileName), text);
    RecordsJournal next(dir.Path());
    const auto r = next.Recover();
    EXPECT_TRUE(r.unreadable);
    EXPECT_EQ(ReadFile(Records()), "old\r\nnew\r\n");
}

TEST_F(RecordsJournalTest, LeftoverTemporariesOfTheRunAreRemoved) {
    std::filesystem::create_directory(dir.File("backup"));
    const char* leftovers[] = {"backup/261213-0501.txt.tmp4242", "backup/TANEXAL_261213-0501.txt.tmp7",
                               "1234_LastRec.dat.new"};
    const char* kept[] = {"backup/261213-0501.txt", "backup/notes.tmp", "backup/x.tmp12a", "1234_LastRec.dat",
                          "Records.dat", "utemp.txt"};
    for (const char* f : leftovers) WriteFile(dir.File(f), "x");
    for (const char* f : kept) WriteFile(dir.File(f), "x");
    EXPECT_EQ(RemoveLeftoverTemporaries(dir.Path()), 3);
    for (const char* f : leftovers) EXPECT_FALSE(FileExists(dir.File(f))) << f;
    for (const char* f : kept) EXPECT_TRUE(FileExists(dir.File(f))) << f;
}

}  // namespace
}  // namespace varnel

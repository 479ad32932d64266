#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>

#include "app/errors.h"
#include "clock/local_seconds.h"
#include "records/backup_copy.h"
#include "support/temp_folder.h"
#include "records/backup_copy.h"

namespace varnel {
namespace {

// Runs the body with the process time zone set to `tz`, then restores it.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (had_) ::setenv("TZ", old_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

std::time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(ClockValues, SupremaSecondsCountTheLocalWallClockWhateverTheZone) {
    // POSIX zone texts, so no zone database is needed; two of them in summer time.
    const char* zones[] = {"UTC0", "IST-2IDT,M3.4.4/26,M10.5.0", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"};
    struct Case {
        int y, mo, d, h, mi, s;
        int32_t value;
    } cases[] = {
        {2026, 1, 1, 0, 0, 0, 1767225600},
        {2026, 7, 15, 13, 30, 5, 1784122205},
        {2012, 3, 5, 8, 7, 9, 1330934829},
    };
    for (const char* zone : zones) {
        ZoneGuard guard(zone);
        for (const auto& c : cases)
            EXPECT_EQ(SupremaLocalSeconds(LocalTime(c.y, c.mo, c.d, c.h, c.mi, c.s)), c.value)
                << zone << " " << c.y << "-" << c.mo << "-" << c.d;
    }
}

TEST(ClockValues, BackupStampIsTheLocalMinute) {
    for (const char* zone : {"UTC0", "IST-2IDT,M3.4.4/26,M10.5.0"}) {
        ZoneGuard guard(zone);
        EXPECT_EQ(BackupStamp(LocalTime(2026, 12, 5, 17, 38, 59)), "261205-1738") << zone;
        EXPECT_EQ(BackupStamp(LocalTime(2031, 1, 2, 3, 4, 0)), "310102-0304") << zone;
    }
}

}  // namespace
}  // namespace varnel

namespace varnel {
namespace {

TEST(DurableCopy, ReplacesTheCopyWholeAndLeavesNoTemporaryFile) {
    test::TempFolder dir;
    test::WriteFile(dir.File("records.dat"), std::string(3 << 20, 'a') + "tail\r\n");
    test::WriteFile(dir.File("copy.txt"), "old copy");
    DurableCopy(dir.File("records.dat"), dir.File("copy.txt"));
    EXPECT_EQ(test::ReadFile(dir.File("copy.txt")), test::ReadFile(dir.File("records.dat")));
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
}

TEST(DurableCopy, AFailedCopyKeepsTheOldCopy) {
    test::TempFolder dir;
    test::WriteFile(dir.File("copy.txt"), "old copy");
    EXPECT_THROW(DurableCopy(dir.File("missing.dat"), dir.File("copy.txt")), ProcessingError);
    EXPECT_THROW(DurableCopy("/dev/null", dir.File("no-such-folder/copy.txt")), ProcessingError);
    EXPECT_EQ(test::ReadFile(dir.File("copy.txt")), "old copy");
}

}  // namespace
}  // namespace varnel

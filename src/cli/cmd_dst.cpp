// varnel-cli dst: summer time on every active ZK terminal.
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/operator.h"
#include "cli_args.h"
#include "jobs/tool_jobs.h"
#include "jobs/unattended.h"
#include "subcommand.h"

namespace varnel::cli {
namespace {

constexpr const char* kUsage =
    "varnel-cli dst --start DD/MM --end DD/MM [--start-time HHMM] [--end-time HHMM]\n"
    "                                                 summer time to every active ZK terminal (time default 0200)\n";

int Usage(const std::string& why) { return UsageError("dst", why); }

// "DD/MM" in `year`, a real date.
bool ParseDayMonth(const std::string& text, int year, CalendarDate& out) {
    if (text.size() != 5 || text[2] != '/') return false;
    for (int i : {0, 1, 3, 4})
        if (text[static_cast<size_t>(i)] < '0' || text[static_cast<size_t>(i)] > '9') return false;
    const int day = (text[0] - '0') * 10 + (text[1] - '0');
    const int month = (text[3] - '0') * 10 + (text[4] - '0');
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    out = {year, month, day};
    return true;
}

int RunDst(const std::vector<std::string>& words) {
    std::string error;
    const auto args = Args::Parse(words, {"--start", "--end", "--start-time", "--end-time"}, {}, error);
    if (!args) return Usage(error);
    if (!args->Positional().empty()) return Usage("unknown argument " + args->Positional().front());
    const std::string start = args->Value("--start").value_or(""), end = args->Value("--end").value_or("");
    const std::string startTime = args->Value("--start-time").value_or(kDaylightDefaultTime);
    const std::string endTime = args->Value("--end-time").value_or(kDaylightDefaultTime);
    if (start.empty() || end.empty()) return Usage("--start and --end are required");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int year = local.tm_year + 1900;
    CalendarDate s, e;
    if (!ParseDayMonth(start, year, s)) return Usage("--start must be a date DD/MM");
    if (!ParseDayMonth(end, year, e)) return Usage("--end must be a date DD/MM");
    if (const std::string why = CheckDaylightInput(s, startTime, e, endTime); !why.empty()) return Usage(why);

    UnattendedOperator op;
    SetOperator(&op);
    int status = 0;
    try {
        const DaylightSummary sum =
            RunDaylightOnAllTerminals(DaylightMoment(s, startTime), DaylightMoment(e, endTime));
        std::printf("varnel-cli: summer time %s-%s: %d ZK terminal(s) taken, %d set, %d failed\n",
                    DaylightMoment(s, startTime).c_str(), DaylightMoment(e, endTime).c_str(), sum.selected,
                    sum.selected - sum.failed, sum.failed);
        status = sum.failed > 0 ? 1 : 0;
    } catch (const ProgramEnd&) {
        status = 1;
    } catch (const std::exception& ex) {
        status = Failure("dst", ex.what());
    }
    std::fflush(stdout);
    SetOperator(nullptr);
    return status;
}

const RegisterSubcommand reg{"dst", RunDst, kUsage};

}  // namespace
}  // namespace varnel::cli

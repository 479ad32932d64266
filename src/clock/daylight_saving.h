#pragma once
// Sending the start and end of summer time to every checked, active ZK
// terminal of the list, and the dates and checks of the window that asks
// for them.
#include <string>

#include "terminals/terminal_list.h"

namespace varnel {

struct CalendarDate {
    int year = 0, month = 0, day = 0;
    bool operator==(const CalendarDate&) const = default;
    auto operator<=>(const CalendarDate&) const = default;
};

struct DaylightDates {
    CalendarDate start, end;
};

// The dates the window opens on in `year`: the fixed table for 2012-2018,
// otherwise Israel's rule (start: the Friday before the last Sunday of
// March; end: the last Sunday of October).
DaylightDates DefaultDaylightDates(int year);

// The default time of both time boxes.
inline constexpr const char* kDaylightDefaultTime = "0200";

// Empty when the window's input may be sent; otherwise the message that
// refuses it (a time that is not HHMM with a real hour and minute, an end
// before the start).
std::string CheckDaylightInput(const CalendarDate& start, const std::string& startTime, const CalendarDate& end,
                               const std::string& endTime);

// MMDD of `date` followed by `time` as typed: the moment the terminals get.
std::string DaylightMoment(const CalendarDate& date, const std::string& time);

struct DaylightSummary {
    int selected = 0;  // checked, active ZK rows
    int failed = 0;    // of those, not connected or not set
};

// The update loop: every row's icon becomes "disconnect"; each checked,
// active ZK row is connected, gets both moments and, when it took them, is
// restarted.
DaylightSummary DaylightSavingUpdate(TerminalList& list, const std::string& start, const std::string& end);

}  // namespace varnel

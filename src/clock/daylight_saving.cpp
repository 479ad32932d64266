#include "clock/daylight_saving.h"

#include <cstdio>

#include "app/activity_log.h"
#include "app/operator.h"
#include "sdk/session.h"
#include "sdk/zk/zk_client.h"

namespace varnel {

namespace {

struct TableYear {
    int year;
    CalendarDate start, end;
};

// The dates the office used in the years the program first served.
constexpr TableYear kTable[] = {
    {2012, {2012, 3, 30}, {2012, 9, 23}}, {2013, {2013, 3, 29}, {2013, 9, 8}},
    {2014, {2014, 3, 28}, {2014, 9, 28}}, {2015, {2015, 3, 27}, {2015, 9, 20}},
    {2016, {2016, 4, 1}, {2016, 10, 9}},  {2017, {2017, 3, 31}, {2017, 9, 24}},
    {2018, {2018, 3, 30}, {2018, 9, 16}},
};

// 0 = Sunday.
int Weekday(int y, int m, int d) {
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (m < 3) y -= 1;
    return (y + y / 4 - y / 100 + y / 400 + t[m - 1] + d) % 7;
}

int LastSunday(int year, int month, int daysInMonth) {
    return daysInMonth - Weekday(year, month, daysInMonth);
}

bool ValidTime(const std::string& t) {
    if (t.size() != 4) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return (t[0] - '0') * 10 + (t[1] - '0') <= 23 && (t[2] - '0') * 10 + (t[3] - '0') <= 59;
}

std::string Pad3(const std::string& machine) {
    return machine.size() >= 3 ? machine : std::string(3 - machine.size(), '0') + machine;
}

}  // namespace

DaylightDates DefaultDaylightDates(int year) {
    for (const auto& t : kTable)
        if (t.year == year) return {t.start, t.end};
    return {{year, 3, LastSunday(year, 3, 31) - 2}, {year, 10, LastSunday(year, 10, 31)}};
}

std::string CheckDaylightInput(const CalendarDate& start, const std::string& startTime, const CalendarDate& end,
                               const std::string& endTime) {
    if (!ValidTime(startTime) || !ValidTime(endTime)) return "שעה לא תקינה: יש להקליד ארבע ספרות HHMM (0000-2359)";
    if (end < start) return "תאריך סיום שעון קיץ מוקדם מתאריך תחילתו";
    return "";
}

std::string DaylightMoment(const CalendarDate& date, const std::string& time) {
    char mmdd[8];
    std::snprintf(mmdd, sizeof mmdd, "%02d%02d", date.month % 100, date.day % 100);
    return mmdd + time;
}

DaylightSummary DaylightSavingUpdate(TerminalList& list, const std::string& start, const std::string& end) {
    DaylightSummary summary;
    for (size_t i = 0; i < list.Size(); ++i) {
        const TerminalRow row = list.Row(i);
        SelectTerminalRow(row);
        list.SetIcon(i, kIconDisconnect);
        TheOperator().Yield();
        if (!row.checked || ReadWholeNumber(row.Text(kColActive)) != 1 || ReadWholeNumber(row.Text(kColMaker)) != 0)
            continue;
        ++summary.selected;
        if (!TRconnect()) {
            ++summary.failed;
            continue;
        }
        const CurrentTerminal& c = Current();
        auto& zk = zk::ZKS();
        // Read first, as the terminals have always been asked; the answer
        // changes nothing.
        std::string readStart = Pad3(row.Text(kColMachine)), readEnd = readStart;
        zk.zkReadDaylightSaving(1, 1, readStart, readEnd);
        if (zk.zkSetDaylightSaving(c.MachineNumber(), 1, start, end)) {
            ShowStatus("עדכון שעון קיץ/חורף בשעון '" + c.name + "' הצליח");
            list.SetIcon(i, kIconOk);
            zk.zkRestart(c.MachineNumber());
        } else {
            list.SetIcon(i, kIconBad);
            ShowStatus("עדכון שעון קיץ/חורף בשעון '" + c.name + "' נכשל");
            ++summary.failed;
        }
    }
    return summary;
}

}  // namespace varnel

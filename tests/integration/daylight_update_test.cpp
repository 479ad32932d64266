// The summer-time loop in-process against varnel-sim: mixed rows, the exact
// status lines and icons, and what each simulated terminal then holds.
#include <gtest/gtest.h>

#include "clock/daylight_saving.h"
#include "support/captured_operator.h"
#include "support/sim_fleet.h"
#include "support/temp_folder.h"
#include "terminals/terminal_list.h"

namespace varnel::test {
namespace {

using nlohmann::json;

TerminalRow MakeRow(const std::string& name, const std::string& address, const std::string& family, bool checked,
                    const std::string& active = "1", const std::string& machine = "1") {
    TerminalRow r;
    r.cells = {name, machine, "רשת", address, "", "", active, family, "", "1"};
    r.checked = checked;
    r.icon = "ok";  // from an earlier run: every row must go back to "disconnect" first
    return r;
}

TEST(DaylightUpdate, MixedRows) {
    AppHome home;
    TempFolder simFolder;
    SimFleet sims(simFolder.Path());
    const json tft = {{"kind", "TFT"}, {"punches", json::array()}};
    const json lcd = {{"kind", "LCD"}, {"punches", json::array()}};
    const json supremaState = {{"device_id", 1234567}, {"device_type", 1}, {"log", json::array()}};
    const size_t a = sims.Add("zk", tft);
    const size_t b = sims.Add("zk", lcd);
    const size_t idle = sims.Add("zk", tft);
    const size_t su = sims.Add("suprema", supremaState);
    const size_t refuses = sims.Add("zk", tft, {"error_at_command=OPTIONS_WRQ"});
    ASSERT_TRUE(sims.Start()) << sims.error;
    const std::string host = sims.Address(a).substr(0, sims.Address(a).rfind(':'));

    TerminalList list;
    SetupListColumns(list);
    list.AddRow(MakeRow("TFT", sims.Address(a), "0", true));
    list.AddRow(MakeRow("Unchecked", sims.Address(idle), "0", false));
    list.AddRow(MakeRow("Inactive", sims.Address(idle), "0", true, "0"));
    list.AddRow(MakeRow("Suprema", sims.Address(su), "1", true));
    list.AddRow(MakeRow("LCD", sims.Address(b), "0", true, "1", "5"));
    list.AddRow(MakeRow("Refuses", sims.Address(refuses), "0", true));
    list.AddRow(MakeRow("Nobody", host + ":9", "0", true));

    CapturedOperator op;
    const DaylightSummary s = DaylightSavingUpdate(list, "03280200", "09280200");

    const std::vector<std::string> expected = {
        "אנא המתן. מתחבר לשעון 'TFT'......",
        "התחברות לשעון 'TFT' הצליחה",
        "עדכון שעון קיץ/חורף בשעון 'TFT' הצליח",
        "אנא המתן. מתחבר לשעון 'LCD'......",
        "התחברות לשעון 'LCD' הצליחה",
        "עדכון שעון קיץ/חורף בשעון 'LCD' הצליח",
        "אנא המתן. מתחבר לשעון 'Refuses'......",
        "התחברות לשעון 'Refuses' הצליחה",
        "עדכון שעון קיץ/חורף בשעון 'Refuses' נכשל",
        "אנא המתן. מתחבר לשעון 'Nobody'......",
        "התחברות לשעון 'Nobody' נכשלה",
    };
    EXPECT_EQ(op.lines, expected);
    std::vector<std::string> icons;
    for (const auto& r : list.Rows()) icons.push_back(r.icon);
    EXPECT_EQ(icons, (std::vector<std::string>{"ok", "disconnect", "disconnect", "disconnect", "ok", "bad",
                                               "disconnect"}));
    EXPECT_EQ(s.selected, 4);
    EXPECT_EQ(s.failed, 2);
    // One yield per row at least, so the icons are painted as they change.
    EXPECT_GE(op.yields, 7);

    sims.Stop();
    for (size_t i : {a, b}) {
        const json st = sims.State(i);
        EXPECT_EQ(st["daylight_saving"]["start"], "03280200");
        EXPECT_EQ(st["daylight_saving"]["end"], "09280200");
        EXPECT_EQ(st["restarts"], 1) << "a terminal that took the moments is restarted";
    }
    for (size_t i : {idle, refuses}) {
        EXPECT_EQ(sims.State(i)["daylight_saving"]["start"], "");
        EXPECT_EQ(sims.State(i)["restarts"], 0);
    }
}

TEST(DaylightDefaults, TableYearsAndIsraelsRule) {
    struct Case {
        int year;
        CalendarDate start, end;
    } cases[] = {
        // The fixed table.
        {2012, {2012, 3, 30}, {2012, 9, 23}},
        {2014, {2014, 3, 28}, {2014, 9, 28}},
        {2016, {2016, 4, 1}, {2016, 10, 9}},
        {2018, {2018, 3, 30}, {2018, 9, 16}},
        // The rule: Friday before the last Sunday of March, last Sunday of October.
        {2019, {2019, 3, 29}, {2019, 10, 27}},
        {2020, {2020, 3, 27}, {2020, 10, 25}},
        {2023, {2023, 3, 24}, {2023, 10, 29}},
        {2024, {2024, 3, 29}, {2024, 10, 27}},
        {2025, {2025, 3, 28}, {2025, 10, 26}},
        {2026, {2026, 3, 27}, {2026, 10, 25}},
        {2027, {2027, 3, 26}, {2027, 10, 31}},  // last Sunday of March on the 28th
        {2032, {2032, 3, 26}, {2032, 10, 31}},
        {2011, {2011, 3, 25}, {2011, 10, 30}},
    };
    for (const auto& k : cases) {
        const DaylightDates d = DefaultDaylightDates(k.year);
        EXPECT_EQ(d.start, k.start) << k.year;
        EXPECT_EQ(d.end, k.end) << k.year;
    }
}

TEST(DaylightInput, RefusedBeforeAnyTerminalIsContacted) {
    const CalendarDate mar{2026, 3, 27}, oct{2026, 10, 25};
    struct Case {
        CalendarDate start;
        const char* startTime;
        CalendarDate end;
        const char* endTime;
        bool ok;
    } cases[] = {
        {mar, "0200", oct, "0200", true},   {mar, "0000", oct, "2359", true}, {mar, "0200", mar, "0300", true},
        {mar, "200", oct, "0200", false},   {mar, "02000", oct, "0200", false}, {mar, "2400", oct, "0200", false},
        {mar, "0260", oct, "0200", false},  {mar, "02:0", oct, "0200", false}, {mar, "0200", oct, " 200", false},
        {mar, "0200", oct, "", false},      {oct, "0200", mar, "0200", false},
    };
    for (const auto& k : cases) {
        const std::string why = CheckDaylightInput(k.start, k.startTime, k.end, k.endTime);
        EXPECT_EQ(why.empty(), k.ok) << k.startTime << " " << k.endTime << ": " << why;
    }
    EXPECT_EQ(DaylightMoment({2014, 3, 28}, "0200"), "03280200");
    EXPECT_EQ(DaylightMoment({2014, 9, 8}, "1530"), "09081530");
}

}  // namespace
}  // namespace varnel::test

// TRmachines row by row: validation of the edited fields, insert, update,
// delete and lookup by ID or name, with bound values.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "app/errors.h"
#include "support/temp_folder.h"
#include "terminals/terminal_table.h"

namespace varnel {
namespace {

// Only name, machine and IP are set; the other fields keep defaults that validation accepts as a
// network terminal, as the first case shows.
TerminalFields Network(const std::string& name, const std::string& machine, const std::string& ip) {
    TerminalFields f;
    f.name = name;
    f.machine = machine;
    f.ip = ip;
    return f;
}

// Runs `sql` on the application folder's database from outside the table.
void Exec(const std::string& home, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home + "DB.sqlite").c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    // Any message SQLite writes into err is shown with a failure, then freed.
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// An empty refused means the fields must pass; otherwise it holds the field the refusal must name,
// with its caption.
struct ValidationCase {
    const char* what;
    TerminalFields fields;
    std::optional<TerminalField> refused;
    const char* caption;
};

TEST(TerminalFieldsCheck, RefusesInTheWindowsOrderNamingTheField) {
    // Each case starts from the same passing network terminal and changes one thing, so a refusal
    // points at that change.
    auto with = [](auto change) {
        TerminalFields f = Network("Gate", "1", "10.0.0.1");
        change(f);
        return f;
    };
    // Machine numbers must be plain digits from 1 to 254, leading zeros allowed, so 0, 255, a
    // sign, blanks or a line end are refused. When name and number are both blank the name is
    // reported, so the first bad field in the window's order wins. Fifty Hebrew letters, one
    // hundred bytes, pass while 51 ASCII letters fail, so the name limit counts characters;
    // invalid or overlong UTF-8 is refused.
    const ValidationCase cases[] = {
        {"plain network terminal", with([](auto&) {}), std::nullopt, ""},
        {"machine 254", with([](auto& f) { f.machine = "254"; }), std::nullopt, ""},
        {"machine 007", with([](auto& f) { f.machine = "007"; }), std::nullopt, ""},
        {"apostrophe in the name", with([](auto& f) { f.name = "Gate 'B'"; }), std::nullopt, ""},
        {"host name and port", with([](auto& f) { f.ip = "clock.local:5005"; }), std::nullopt, ""},
        {"blank name", with([](auto& f) { f.name = "  "; }), TerminalField::Name, "שם שעון"},
        {"blank name before blank number", with([](auto& f) { f.name = "", f.machine = ""; }), TerminalField::Name,
         "שם שעון"},
        {"tab in the name", with([](auto& f) { f.name = "Ga\tte"; }), TerminalField::Name, "שם שעון"},
        {"DEL in the name", with([](auto& f) { f.name = "Gate\x7f"; }), TerminalField::Name, "שם שעון"},
        {"blank number", with([](auto& f) { f.machine = " "; }), TerminalField::Machine, "מספר שעון"},
        {"number 0", with([](auto& f) { f.machine = "0"; }), TerminalField::Machine, "מספר שעון"},
        {"number 255", with([](auto& f) { f.machine = "255"; }), TerminalField::Machine, "מספר שעון"},
        {"number with a sign", with([](auto& f) { f.machine = "+5"; }), TerminalField::Machine, "מספר שעון"},
        {"number with blanks", with([](auto& f) { f.machine = " 5"; }), TerminalField::Machine, "מספר שעון"},
        {"number with a line end", with([](auto& f) { f.machine = "5\n"; }), TerminalField::Machine, "מספר שעון"},
        {"number that is a word", with([](auto& f) { f.machine = "one"; }), TerminalField::Machine, "מספר שעון"},
        {"line end in the IP", with([](auto& f) { f.ip = "10.0.0.1\nIPAddress=1.2.3.4"; }), TerminalField::Ip,
         "כתובת IP"},
        {"control character in COM", with([](auto& f) { f.com = "3\x01"; }), TerminalField::Com, "COM"},
        {"control character in the baud rate", with([](auto& f) { f.baud = "9600\r"; }), TerminalField::Baud,
         "קצב BPS"},
        // Bounds: 50 letters (Hebrew ones take two bytes each), valid UTF-8.
        {"50 Hebrew letters", with([](auto& f) { f.name.clear(); for (int i = 0; i < 50; ++i) f.name += "ש"; }),
         std::nullopt, ""},
        {"51 letters", with([](auto& f) { f.name = std::string(51, 'n'); }), TerminalField::Name, "שם שעון"},
        {"no UTF-8", with([](auto& f) { f.name = "Gate \xF9"; }), TerminalField::Name, "שם שעון"},
        {"overlong UTF-8", with([](auto& f) { f.name = "Gate \xC0\xAF"; }), TerminalField::Name, "שם שעון"},
        // Addresses: IPv4, IPv6, host names, each with an optional port.
        {"IPv6", with([](auto& f) { f.ip = "fe80::1"; }), std::nullopt, ""},
        {"IPv6 with a port", with([](auto& f) { f.ip = "[::1]:4370"; }), std::nullopt, ""},
        {"host name", with([](auto& f) { f.ip = "clock-1.office.example"; }), std::nullopt, ""},
        {"IPv4 with the highest port", with([](auto& f) { f.ip = "10.0.0.1:65535"; }), std::nullopt, ""},
        {"format text", with([](auto& f) { f.ip = "%s%n"; }), TerminalField::Ip, "כתובת IP"},
        {"blank IP of a network terminal", with([](auto& f) { f.ip = ""; }), TerminalField::Ip, "כתובת IP"},
        {"part above 255", with([](auto& f) { f.ip = "10.0.0.256"; }), TerminalField::Ip, "כתובת IP"},
        {"three parts", with([](auto& f) { f.ip = "10.0.1"; }), TerminalField::Ip, "כתובת IP"},
        {"port 65536", with([](auto& f) { f.ip = "10.0.0.1:65536"; }), TerminalField::Ip, "כתובת IP"},
        {"port without host", with([](auto& f) { f.ip = ":4370"; }), TerminalField::Ip, "כתובת IP"},
        {"empty label", with([](auto& f) { f.ip = "clock..local"; }), TerminalField::Ip, "כתובת IP"},
        {"label starting with a hyphen", with([](auto& f) { f.ip = "-clock.local"; }), TerminalField::Ip,
         "כתובת IP"},
        {"blank in the address", with([](auto& f) { f.ip = "10.0.0.1 x"; }), TerminalField::Ip, "כתובת IP"},
        {"IPv6 port without brackets", with([](auto& f) { f.ip = "[::1]4370"; }), TerminalField::Ip, "כתובת IP"},
        {"address above 259 characters",
         with([](auto& f) { f.ip = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                   "." + std::string(63, 'd') + ":1"; }),
         TerminalField::Ip, "כתובת IP"},
        // COM and baud: what the terminal's line takes.
        {"serial terminal", with([](auto& f) { f.connectionType = "טורי", f.ip = "", f.com = "3", f.baud = "9600"; }),
         std::nullopt, ""},
        {"device path", with([](auto& f) { f.connectionType = "USB", f.com = "/dev/ttyUSB0", f.baud = "115200"; }),
         std::nullopt, ""},
        {"COM of letters", with([](auto& f) { f.connectionType = "טורי", f.com = "abc", f.baud = "9600"; }),
         TerminalField::Com, "COM"},
        {"COM 0", with([](auto& f) { f.connectionType = "טורי", f.com = "0", f.baud = "9600"; }), TerminalField::Com,
         "COM"},
        {"no COM on a serial terminal", with([](auto& f) { f.connectionType = "טורי", f.baud = "9600"; }),
         TerminalField::Com, "COM"},
        {"baud of letters", with([](auto& f) { f.connectionType = "טורי", f.com = "3", f.baud = "xyz"; }),
         TerminalField::Baud, "קצב BPS"},
        {"a rate no line runs at", with([](auto& f) { f.connectionType = "USB", f.com = "1", f.baud = "9601"; }),
         TerminalField::Baud, "קצב BPS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto refusal = ValidateTerminalFields(c.fields);
        // ASSERT leaves the whole test at the first case whose pass or refusal is wrong;
        // SCOPED_TRACE names that case.
        ASSERT_EQ(refusal.has_value(), c.refused.has_value());
        if (!refusal) continue;
        EXPECT_EQ(refusal->field, *c.refused);
        EXPECT_EQ(refusal->caption, c.caption);
        // The refusal's text is a fixed prompt followed by the caption.
        EXPECT_EQ(refusal->Text(), std::string("אנא הכנס ") + c.caption);
    }
}

TEST(TerminalTableRows, InsertUpdateDeleteKeepTextsIntact) {
    test::AppHome home;
    TerminalTable table;
    EXPECT_TRUE(table.All().empty());
    // An empty table hands out ID 1 first.
    EXPECT_EQ(table.NextTerminalId(), 1);

    // The name carries quote, semicolon and comment characters; it comes back unchanged below.
    const int64_t a = table.Insert(Network("Gate 'B'; DROP TABLE TRmachines; --", "3", "10.0.0.3:5005"));
    TerminalFields serial;
    serial.name = "קומה 2";
    serial.machine = "4";
    serial.connectionType = "טורי";
    serial.ip = "10.9.9.9";  // kept, though the list does not show it
    serial.com = "3";
    serial.baud = "115200";
    serial.active = "0";
    const int64_t b = table.Insert(serial);
    // IDs are given in insert order, starting from 1.
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);

    auto rows = table.All();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fields.name, "Gate 'B'; DROP TABLE TRmachines; --");
    EXPECT_EQ(rows[0].fields.ip, "10.0.0.3:5005");
    EXPECT_EQ(rows[1].fields.ip, "10.9.9.9");
    EXPECT_EQ(rows[1].fields.active, "0");
    // A new row has empty records text.
    EXPECT_EQ(rows[1].records, "");

    // The list shows only the fields of the connection type.
    const TerminalRow r = ListRowOf(rows[1]);
    // The serial row's stored IP shows as empty, just as the network row's COM does.
    EXPECT_EQ(r.Text(kColIp), "");
    EXPECT_EQ(r.Text(kColCom), "3");
    EXPECT_EQ(r.Text(kColBaud), "115200");
    EXPECT_EQ(r.Text(kColId), "2");
    EXPECT_EQ(ListRowOf(rows[0]).Text(kColCom), "");

    serial.name = "it's moved";
    serial.connectionType = "USB";
    // The update rewrites the row under the same ID, including a name with an apostrophe and a new
    // connection type.
    table.Update(b, serial);
    EXPECT_EQ(table.ById(b)->fields.name, "it's moved");
    EXPECT_EQ(table.ById(b)->fields.connectionType, "USB");

    // Freed IDs in the middle are not reused; the highest one is.
    table.Insert(Network("third", "5", "10.0.0.5"));
    // Before this, IDs are 1, 2 and 3. Deleting 2 leaves 1 and 3, so the next ID is 4, one above
    // the highest; deleting 3 leaves only 1, so it drops to 2.
    table.Delete(2);
    EXPECT_EQ(table.NextTerminalId(), 4);
    table.Delete(3);
    EXPECT_EQ(table.NextTerminalId(), 2);
    // Deleting or updating an ID that is gone throws ProcessingError and leaves the table as it
    // is.
    EXPECT_THROW(table.Delete(3), ProcessingError);
    EXPECT_THROW(table.Update(3, serial), ProcessingError);
    EXPECT_EQ(table.All().size(), 1u);
}

TEST(TerminalTableRows, FindsByIdThenByExactName) {
    test::AppHome home;
    TerminalTable table;
    table.Insert(Network("Gate", "1", "10.0.0.1"));    // ID 1
    table.Insert(Network("1", "2", "10.0.0.2"));       // ID 2, named "1"
    table.Insert(Network("Twin", "3", "10.0.0.3"));    // ID 3
    table.Insert(Network("Twin", "4", "10.0.0.4"));    // ID 4
    table.Insert(Network("7", "5", "10.0.0.5"));       // ID 5, named "7"

    // Collects the IDs Find returns, in its order.
    auto ids = [&](const std::string& t) {
        std::vector<int64_t> out;
        for (const auto& r : table.Find(t)) out.push_back(r.id);
        return out;
    };
    // Text that is an existing ID returns that row alone, though row 2 is named 1; otherwise
    // exact, case-sensitive name matches come in ID order. A number with no such row falls back to
    // names; one beyond the int64 range, and empty text, find nothing.
    EXPECT_EQ(ids("1"), std::vector<int64_t>{1});  // an ID wins over a name
    EXPECT_EQ(ids("Gate"), std::vector<int64_t>{1});
    EXPECT_EQ(ids("gate"), std::vector<int64_t>{});  // exact names only
    EXPECT_EQ(ids("Twin"), (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(ids("7"), std::vector<int64_t>{5});  // no ID 7: the name
    EXPECT_EQ(ids("99999999999999999999"), std::vector<int64_t>{});
    EXPECT_EQ(ids(""), std::vector<int64_t>{});
}

TEST(TerminalTableRows, AFailingStatementSaysWhyAndChangesNothing) {
    test::AppHome home;
    {
        // This table is destroyed before the triggers are added from outside, so only the later
        // table works with them.
        TerminalTable table;
        table.Insert(Network("Gate", "1", "10.0.0.1"));
    }
    // Every update or insert on TRmachines now aborts with SQLite's error, as a read-only disk
    // would.
    Exec(home.Path(),
         "CREATE TRIGGER no_writes BEFORE UPDATE ON TRmachines BEGIN SELECT RAISE(ABORT, 'disk is read-only'); END;"
         "CREATE TRIGGER no_adds BEFORE INSERT ON TRmachines BEGIN SELECT RAISE(ABORT, 'disk is read-only'); END;");
    TerminalTable table;
    try {
        table.Update(1, Network("Renamed", "2", "10.0.0.2"));
        FAIL() << "the update went through";
    } catch (const ProcessingError& e) {
        // The thrown error carries SQLite's own message.
        EXPECT_NE(std::string(e.what()).find("disk is read-only"), std::string::npos) << e.what();
    }
    EXPECT_THROW(table.Insert(Network("New", "2", "10.0.0.2")), ProcessingError);
    // The row inserted before the triggers is still the only one, under its old name.
    auto rows = table.All();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fields.name, "Gate");
}

}  // namespace
}  // namespace varnel

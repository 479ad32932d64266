// The communication key column of TRmachines: an old database gains it and
// keeps its rows, the key travels with its row to the current terminal and
// never into the list's cells, and a new database file is private.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include "app/errors.h"
#include "db/schema.h"
#include "jobs/terminal_load.h"
#include "sdk/session.h"
#include "support/temp_folder.h"
#include "support/terminal_rows.h"
#include "terminals/terminal_comm_key.h"
#include "terminals/terminal_db.h"
#include "terminals/terminal_list.h"
#include "terminals/terminal_table.h"

namespace varnel {
namespace {

void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    const std::string why = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why;
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

bool HasColumn(const std::string& column) { return db::HasColumn(*TerminalDb(), "TRmachines", column); }

TEST(TerminalCommKey, OldDatabaseGainsTheColumnAndKeepsEveryRow) {
    test::AppHome home;
    // The table as databases were made before the key existed, readable by all.
    Exec(home.File("DB.sqlite"),
         "CREATE TABLE TRmachines (ID INTEGER PRIMARY KEY, mName TEXT, mID TEXT, mConnectionType TEXT, mIP TEXT,"
         " mCom TEXT, mComBPS TEXT, mActive TEXT, isSuprema TEXT, mRecords TEXT);"
         "CREATE TABLE tblEmp (ID INTEGER PRIMARY KEY, name TEXT, password TEXT, privilege TEXT, cardnumber TEXT,"
         " enabled TEXT);"
         "INSERT INTO TRmachines VALUES (3, 'Gate', '4', 'רשת', '10.0.0.3', '', '', '1', '0', '17');");
    ASSERT_EQ(::chmod(home.File("DB.sqlite").c_str(), 0644), 0);

    OpenTerminalDb();
    EXPECT_TRUE(HasColumn("mCommKey"));
    EXPECT_TRUE(HasColumn("mSite"));
    EXPECT_TRUE(HasColumn("mSN"));
    EXPECT_EQ(db::SchemaVersion(*TerminalDb(), "terminals"), 4);
    TerminalList list;
    SetupListColumns(list);
    LoadTerminals(list);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list.Row(0).cells,
              (std::array<std::string, 10>{"Gate", "4", "רשת", "10.0.0.3", "", "", "1", "0", "17", "3"}));
    EXPECT_EQ(list.Row(0).commKey, "");
    CloseTerminalDb();
    // An existing file keeps the mode its owner gave it.
    EXPECT_EQ(Mode(home.File("DB.sqlite")), 0644u);

    // Opened again: nothing more to add, and a stored key comes with its row.
    test::SetTerminalCommKey(home.Path(), 3, "482913");
    OpenTerminalDb();
    LoadTerminals(list);
    CloseTerminalDb();
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list.Row(0).commKey, "482913");
    for (const auto& cell : list.Row(0).cells) EXPECT_EQ(cell.find("482913"), std::string::npos);
    EXPECT_EQ(Current().commKey, "482913");
}

TEST(TerminalCommKey, EachRowCarriesItsOwnKeyToTheCurrentTerminal) {
    test::AppHome home;
    test::AddTerminalRow(home.Path(), {1, "A", "1", "רשת", "10.0.0.1", "", "", "1", "0", ""});
    test::AddTerminalRow(home.Path(), {2, "B", "2", "רשת", "10.0.0.2", "", "", "1", "0", ""});
    test::AddTerminalRow(home.Path(), {7, "C", "3", "רשת", "10.0.0.3", "", "", "1", "0", ""});
    test::SetTerminalCommKey(home.Path(), 2, "11");
    test::SetTerminalCommKey(home.Path(), 7, "999999");
    TerminalList list;
    SetupListColumns(list);
    OpenTerminalDb();
    LoadTerminals(list);
    CloseTerminalDb();
    ASSERT_EQ(list.Size(), 3u);
    // Sorting moves the key with its row.
    list.ClickColumn(kColName);
    list.ClickColumn(kColName);
    const std::map<std::string, std::string> want = {{"A", ""}, {"B", "11"}, {"C", "999999"}};
    for (size_t i = 0; i < list.Size(); ++i) {
        SelectTerminalRow(list.Row(i));
        EXPECT_EQ(Current().commKey, want.at(Current().name));
    }
}

TEST(TerminalCommKey, NewDatabaseIsReadableByItsOwnerOnly) {
    test::AppHome home;
    OpenTerminalDb();
    CloseTerminalDb();
    EXPECT_EQ(Mode(home.File("DB.sqlite")), 0600u);
}

TEST(TerminalCommKey, TheTableKeepsTheKeyThroughEditsAndHandsItToItsRows) {
    test::AppHome home;
    TerminalTable table;
    EXPECT_EQ(Mode(home.File("DB.sqlite")), 0600u);
    TerminalFields f;
    f.name = "Gate";
    f.machine = "3";
    f.ip = "10.0.0.3";
    const int64_t id = table.Insert(f);
    EXPECT_EQ(table.ById(id)->commKey, "");
    table.SetCommKey(id, "654321");
    f.name = "Main gate";
    table.Update(id, f);
    const auto record = table.ById(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fields.name, "Main gate");
    EXPECT_EQ(record->commKey, "654321");
    const TerminalRow row = ListRowOf(*record);
    EXPECT_EQ(row.commKey, "654321");
    SelectTerminalRow(row);
    EXPECT_EQ(Current().commKey, "654321");
    table.SetCommKey(id, "");
    EXPECT_EQ(table.ById(id)->commKey, "");
    EXPECT_THROW(table.SetCommKey(id + 1, "1"), ProcessingError);
}

TEST(TerminalCommKey, KeysAsOperatorsGiveThemAndAsTheClientTakesThem) {
    const std::pair<const char*, std::optional<std::string>> given[] = {
        {"", ""},       {"0", ""},       {"000", ""},       {"1", "1"},         {"007", "7"},
        {"999999", "999999"},  {"0999999", "999999"}, {"1000000", std::nullopt}, {"-1", std::nullopt}, {"12a", std::nullopt},
        {" 12", std::nullopt}, {"1.5", std::nullopt},
    };
    for (const auto& [text, want] : given) EXPECT_EQ(NormalizeCommKey(text), want) << "'" << text << "'";
    const std::pair<const char*, uint32_t> values[] = {
        {"", 0}, {"0", 0}, {"123456", 123456}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"x", 0},
    };
    for (const auto& [text, want] : values) EXPECT_EQ(CommKeyValue(text), want) << "'" << text << "'";
}

}  // namespace
}  // namespace varnel

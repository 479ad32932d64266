// The push receiver's tables (terminals seen, the command queue) and the
// fingerprint template table on a real PostgreSQL server: with a Url set
// they live there, not in the application folder, and behave as on SQLite.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "people/template_store.h"
#include "support/pg_database_test.h"
#include "support/pg_server.h"
#include "support/run_cli.h"
#include "support/temp_folder.h"
#include "terminals/push_store.h"
#include "terminals/terminal_db.h"

namespace varnel::test {
namespace {

class PgPushTemplates : public PgDatabaseTest {};

TEST_F(PgPushTemplates, PushQueueAndSeenTerminalsLiveOnTheServer) {
    // A push terminal registered through varnel-cli: its serial number is in
    // the server's terminal table.
    const CliResult r = RunVarnelCli(home.Path(), {"terminal", "add", "--name", "Branch", "--number", "21", "--push",
                                                   "CKJ123", "--comm-key", "77"});
    ASSERT_EQ(r.status, 0) << r.err;

    // Two PCs' stores share one queue: IDs never collide, each command goes
    // out once, a result is taken only from its own terminal.
    push::PushStore one(home.Path());
    TempFolder otherPc;
    push::PushStore two(otherPc.Path());
    const int64_t a = one.Queue("CKJ123", "INFO", 100);
    const int64_t b = two.Queue("CKJ123", "REBOOT", 101);
    const int64_t c = one.Queue("OTHER", "INFO", 102);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    const auto sent = two.TakeQueued("CKJ123", 10, 200);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, a);
    EXPECT_EQ(sent[1].command, "REBOOT");
    EXPECT_TRUE(one.TakeQueued("CKJ123", 10, 201).empty());
    EXPECT_FALSE(one.Complete("CKJ123", c, 0, "", 300));
    EXPECT_TRUE(one.Complete("CKJ123", b, -2, "busy", 300));
    const auto done = two.Command(b);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, push::CommandState::kDone);
    EXPECT_EQ(done->returnCode, -2);
    EXPECT_EQ(done->detail, "busy");

    const auto t = one.TerminalBySerial("CKJ123");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->name, "Branch");
    EXPECT_EQ(t->key, "77");

    one.RecordContacts({{"CKJ123", 500, "127.0.0.5", true, 10}, {"NEW9", 500, "127.0.0.6", false, 10}});
    two.RecordContacts({{"NEW9", 600, "127.0.0.7", false, 10}});
    const auto pending = one.Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].serial, "NEW9");
    EXPECT_EQ(pending[0].firstSeen, 500);
    EXPECT_EQ(pending[0].lastSeen, 600);
    EXPECT_EQ(pending[0].address, "127.0.0.7");

    EXPECT_EQ(Value("SELECT count(*) FROM PushCommands"), "3");
    EXPECT_EQ(Value("SELECT Version FROM SchemaVersions WHERE Part = 'push'"), "1");
    EXPECT_FALSE(FileExists(home.File("DB.sqlite")));
    EXPECT_FALSE(FileExists(otherPc.File("DB.sqlite")));
}

TEST_F(PgPushTemplates, TemplatesAreKeptAndReplacedOnTheServer) {
    auto db = OpenTerminalDatabase(home.Path() + kTerminalDbName);
    StoredUser u;
    u.enrollment = "7";
    u.name = "דנה";
    u.password = "1";
    u.privilege = 14;
    u.card = 4000000000u;
    u.fpVersion = "10";
    u.fingers = {{0, 1, {1, 2, 3, 0, 255}}, {6, 3, std::vector<uint8_t>(600, 0x5A)}};
    StoredUser none;
    none.enrollment = "8";
    none.name = "Avi";
    none.fpVersion = "10";
    StoreUsers(*db, {u, none});
    // Stored again with one finger fewer: the user's old rows go.
    u.fingers.pop_back();
    StoreUsers(*db, {u});

    auto other = OpenTerminalDatabase();
    const auto back = LoadStoredUsers(*other);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].enrollment, "7");
    EXPECT_EQ(back[0].name, "דנה");
    EXPECT_EQ(back[0].privilege, 14);
    EXPECT_EQ(back[0].card, 4000000000u);
    ASSERT_EQ(back[0].fingers.size(), 1u);
    EXPECT_EQ(back[0].fingers[0].data, (std::vector<uint8_t>{1, 2, 3, 0, 255}));
    EXPECT_TRUE(back[1].fingers.empty());
    EXPECT_EQ(LoadStoredUsers(*other, {"8"}).size(), 1u);
    EXPECT_EQ(Value("SELECT count(*) FROM tblTemplates"), "2");
    EXPECT_FALSE(FileExists(home.File("DB.sqlite")));
}

}  // namespace
}  // namespace varnel::test

// tblTemplates on a real SQLite file: what a pull stores, what a later pull
// of the same users replaces, what stays, versions kept apart, and the
// file readable by its owner only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "db/database.h"
#include "people/template_store.h"
#include "support/temp_folder.h"

using namespace varnel;

namespace {

StoredUser MakeUser(const std::string& number, const std::string& version, std::vector<int> fingers) {
    StoredUser u;
    u.enrollment = number;
    u.name = "N" + number;
    u.password = "12";
    u.privilege = 3;
    u.enabled = false;
    u.card = 4000000000u;
    u.fpVersion = version;
    for (int f : fingers) {
        StoredFinger sf;
        sf.finger = f;
        sf.flag = f == 9 ? 3 : 1;
        sf.data.assign(1500 + f, static_cast<uint8_t>(f * 17));
        sf.data[0] = 0;  // a template holds NUL bytes too
        u.fingers.push_back(sf);
    }
    return u;
}

}  // namespace

TEST(TemplateStore, StoresReplacesAndKeepsVersionsApart) {
    test::TempFolder folder;
    const std::string path = folder.File("DB.sqlite");
    auto db = db::OpenSqlite(path);
    StoreUsers(*db, {MakeUser("1", "10", {0, 9}), MakeUser("2", "10", {}), MakeUser("3", "10", {5})});
    // A later pull of user 1 with one finger, and user 3 from a terminal of
    // another version: user 1 is replaced, 2 stays, 3 is kept in both versions.
    StoreUsers(*db, {MakeUser("1", "10", {4}), MakeUser("3", "9", {1})});

    auto all = LoadStoredUsers(*db);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].enrollment, "1");
    ASSERT_EQ(all[0].fingers.size(), 1u);
    EXPECT_EQ(all[0].fingers[0].finger, 4);
    EXPECT_EQ(all[0].fingers[0].data, MakeUser("1", "10", {4}).fingers[0].data);
    EXPECT_EQ(all[0].name, "N1");
    EXPECT_EQ(all[0].privilege, 3);
    EXPECT_FALSE(all[0].enabled);
    EXPECT_EQ(all[0].card, 4000000000u);
    EXPECT_EQ(all[1].enrollment, "2");
    EXPECT_TRUE(all[1].fingers.empty());
    EXPECT_EQ(all[2].enrollment, "3");
    EXPECT_EQ(all[2].fpVersion, "10");
    EXPECT_EQ(all[3].enrollment, "3");
    EXPECT_EQ(all[3].fpVersion, "9");
    EXPECT_EQ(all[3].fingers[0].finger, 1);

    const auto some = LoadStoredUsers(*db, {"1", "7"});
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].enrollment, "1");

    // The duress flag comes back as stored.
    StoreUsers(*db, {MakeUser("5", "10", {9})});
    EXPECT_EQ(LoadStoredUsers(*db, {"5"})[0].fingers[0].flag, 3);

    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

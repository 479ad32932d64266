#pragma once
// The fixture of tests that need a database of their own on the shared server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/pg_server.h"
#include "support/temp_folder.h"

namespace varnel::test {

// A fresh database of the shared server for each test, named to the program
// under test by VARNEL_DATABASE_URL, and an application folder.
class PgDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& server = SharedPgServer();
        database = server.NewDatabase();
        url = server.Url(database);
        ::setenv("VARNEL_DATABASE_URL", url.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("VARNEL_DATABASE_URL"); }

    std::string Value(const std::string& sql) { return SharedPgServer().AdminValue(sql, database); }

    std::string database, url;
    TempFolder home;
};

}  // namespace varnel::test

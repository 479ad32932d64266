#pragma once
// Writes terminal rows into an application folder's DB.sqlite (or the
// server VARNEL_DATABASE_URL names) the way the management window does
// (every column but ID as text).
#include <string>

namespace varnel::test {

struct TerminalSpec {
    int id = 1;
    std::string name;
    std::string machine = "1";
    std::string connection = "רשת";
    std::string ip;
    std::string com;
    std::string baud;
    std::string active = "1";
    std::string family = "0";
    std::string records;
};

// Creates the database with its tables when missing and inserts `t`.
void AddTerminalRow(const std::string& appFolder, const TerminalSpec& t);

// A network ZK terminal `name` at `address`, ID and machine number `id`.
void AddNetworkTerminal(const std::string& appFolder, int id, const std::string& name, const std::string& address,
                        const std::string& site = "");

// Sets mSite of the row with `id`.
void SetTerminalSite(const std::string& appFolder, int id, const std::string& site);

// Sets mCommKey of the row with `id` (empty: NULL).
void SetTerminalCommKey(const std::string& appFolder, int id, const std::string& key);

}  // namespace varnel::test

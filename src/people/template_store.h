#pragma once
// The table of employees and their fingerprint templates kept in the
// database (tblTemplates in DB.sqlite, through the database seam), so that a
// terminal that is cleared or replaced can have them back. One row per
// enrollment number, finger and algorithm version, with the user's fields;
// a user without fingers has one row with finger -1 and no template.
//
// Templates are biometric data: this table is in the owner-only database
// file and its backup, and nothing here logs or prints a template.
#include <cstdint>
#include <string>
#include <vector>

namespace varnel {

namespace db {
class Database;
}

struct StoredFinger {
    int32_t finger = 0;  // 0-9
    int32_t flag = 1;    // 1 valid, 3 duress
    std::vector<uint8_t> data;
};

// A user as a terminal held him, with the templates of one algorithm version.
struct StoredUser {
    std::string enrollment;
    std::string name;
    std::string password;
    int32_t privilege = 0;
    bool enabled = true;
    uint32_t card = 0;
    std::string fpVersion;  // "~ZKFPVersion" of the terminal the templates came from
    std::vector<StoredFinger> fingers;
};

inline constexpr const char* kTemplateTable = "tblTemplates";

// Creates the table when missing; SQL both engines take.
void CreateTemplateSchema(db::Database& db);

// Replaces what the table holds for each user and version with `users`
// (one transaction). Users the table holds and `users` does not stay.
void StoreUsers(db::Database& db, const std::vector<StoredUser>& users);

// The users the table holds (all, or those of `numbers`), each with the
// fingers of every version grouped per version: one StoredUser per
// enrollment number and version, in enrollment order.
std::vector<StoredUser> LoadStoredUsers(db::Database& db, const std::vector<std::string>& numbers = {});

// Base64 (RFC 4648, padded): how a template is kept in a TEXT column.
std::string ToBase64(const std::vector<uint8_t>& data);
bool FromBase64(const std::string& text, std::vector<uint8_t>& out);

}  // namespace varnel

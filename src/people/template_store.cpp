#include "people/template_store.h"

#include <algorithm>
#include <map>

#include "db/database.h"
#include "db/schema.h"

namespace varnel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Finger -1: the row that keeps a user without fingers.
constexpr int64_t kNoFinger = -1;

}  // namespace

std::string ToBase64(const std::vector<uint8_t>& data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        const size_t left = data.size() - i;
        uint32_t n = static_cast<uint32_t>(data[i]) << 16;
        if (left > 1) n |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (left > 2) n |= data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += left > 1 ? kAlphabet[(n >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[n & 63] : '=';
    }
    return out;
}

bool FromBase64(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t n = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int v = k >= 4 - static_cast<size_t>(pad) ? 0 : Sextet(text[i + k]);
            if (v < 0) return false;
            n = n << 6 | static_cast<uint32_t>(v);
        }
        out.push_back(static_cast<uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<uint8_t>(n));
    }
    return true;
}

void CreateTemplateSchema(db::Database& db) {
    // IF NOT EXISTS: a table made before versions were kept comes out the same.
    static const std::vector<db::SchemaStep> steps = {
        [](db::Database& d) {
            d.Exec("CREATE TABLE IF NOT EXISTS tblTemplates ("
                   " enrollment TEXT NOT NULL,"
                   " finger INTEGER NOT NULL,"
                   " fp_version TEXT NOT NULL,"
                   " name TEXT NOT NULL,"
                   " password TEXT NOT NULL,"
                   " privilege INTEGER NOT NULL,"
                   " enabled INTEGER NOT NULL,"
                   " card BIGINT NOT NULL,"
                   " flag INTEGER NOT NULL,"
                   " template TEXT NOT NULL,"
                   " PRIMARY KEY (enrollment, finger, fp_version))");
        },
    };
    db::UpgradeSchema(db, "templates", steps);
}

void StoreUsers(db::Database& db, const std::vector<StoredUser>& users) {
    CreateTemplateSchema(db);
    std::vector<std::vector<db::Value>> gone, rows;
    gone.reserve(users.size());
    for (const auto& u : users) {
        gone.push_back({u.enrollment, u.fpVersion});
        const auto row = [&](int64_t finger, int64_t flag, std::string data) {
            rows.push_back({u.enrollment, finger, u.fpVersion, u.name, u.password, int64_t{u.privilege},
                            int64_t{u.enabled ? 1 : 0}, int64_t{u.card}, flag, std::move(data)});
        };
        if (u.fingers.empty()) row(kNoFinger, 0, "");
        for (const auto& f : u.fingers) row(f.finger, f.flag, ToBase64(f.data));
    }
    db::Transaction tx(db);
    db.ExecMany("DELETE FROM tblTemplates WHERE enrollment = ? AND fp_version = ?", gone);
    db.ExecMany(
        "INSERT INTO tblTemplates (enrollment, finger, fp_version, name, password, privilege, enabled, card, flag,"
        " template) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        rows);
    tx.Commit();
}

std::vector<StoredUser> LoadStoredUsers(db::Database& db, const std::vector<std::string>& numbers) {
    CreateTemplateSchema(db);
    const auto rows = db.Query(
        "SELECT enrollment, finger, fp_version, name, password, privilege, enabled, card, flag, template"
        " FROM tblTemplates ORDER BY enrollment, fp_version, finger");
    std::map<std::pair<std::string, std::string>, StoredUser> byKey;
    for (const auto& r : rows) {
        const std::string number = db::AsText(r[0]);
        if (!numbers.empty() && std::find(numbers.begin(), numbers.end(), number) == numbers.end()) continue;
        StoredUser& u = byKey[{number, db::AsText(r[2])}];
        u.enrollment = number;
        u.fpVersion = db::AsText(r[2]);
        u.name = db::AsText(r[3]);
        u.password = db::AsText(r[4]);
        u.privilege = static_cast<int32_t>(db::AsInt(r[5]));
        u.enabled = db::AsInt(r[6]) != 0;
        u.card = static_cast<uint32_t>(db::AsInt(r[7]));
        const int64_t finger = db::AsInt(r[1]);
        if (finger == kNoFinger) continue;
        StoredFinger f;
        f.finger = static_cast<int32_t>(finger);
        f.flag = static_cast<int32_t>(db::AsInt(r[8]));
        // A row whose template does not decode is left out rather than
        // written to a terminal damaged.
        if (!FromBase64(db::AsText(r[9]), f.data) || f.data.empty()) continue;
        u.fingers.push_back(std::move(f));
    }
    std::vector<StoredUser> out;
    out.reserve(byKey.size());
    for (auto& [key, u] : byKey) out.push_back(std::move(u));
    return out;
}

}  // namespace varnel

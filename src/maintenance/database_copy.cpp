#include "maintenance/database_copy.h"

#include "terminals/terminal_db.h"

namespace varnel {

namespace {

struct SharedTable {
    const char* name;
    const char* columns;  // in the order both engines keep them
    const char* key;      // copied in this order
    int columnCount;
};

// Every table the organisation shares, with every column the program keeps.
const std::vector<SharedTable>& SharedTables() {
    static const std::vector<SharedTable> tables = {
        {"TRmachines", "ID, mName, mID, mConnectionType, mIP, mCom, mComBPS, mActive, isSuprema, mRecords, mCommKey, mSite,"
         " mSN",
         "ID", 13},
        {"tblEmp", "ID, name, password, privilege, cardnumber, enabled", "ID", 6},
    };
    return tables;
}

// Tables created or brought up to date, on both sides.
void PrepareSchema(db::Database& db) { CreateTerminalSchema(db); }

int64_t Count(db::Database& db, const SharedTable& t) {
    return db::AsInt(db.Query(std::string("SELECT count(*) FROM ") + t.name).at(0)[0]);
}

std::string Marks(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += i ? ", ?" : "?";
    return out;
}

}  // namespace

CopyResult CopyDatabase(db::Database& from, db::Database& to, bool replace) {
    CopyResult result;
    try {
        PrepareSchema(from);
        PrepareSchema(to);
        // The source read inside one transaction: a snapshot, not rows of
        // two different moments.
        std::vector<std::vector<std::vector<db::Value>>> rows;
        {
            db::Transaction reading(from);
            for (const auto& t : SharedTables()) {
                auto read = from.Query(std::string("SELECT ") + t.columns + " FROM " + t.name + " ORDER BY " + t.key);
                rows.emplace_back(read.begin(), read.end());
            }
            reading.Commit();
        }
        db::Transaction writing(to);
        // Other PCs' writes wait for the copy (readers do not).
        if (to.engine() == db::Engine::kPostgres)
            for (const auto& t : SharedTables()) to.Exec(std::string("LOCK TABLE ") + t.name + " IN EXCLUSIVE MODE");
        for (const auto& t : SharedTables()) {
            if (Count(to, t) == 0) continue;
            if (!replace) {
                result.error = std::string("the target's table ") + t.name +
                               " already holds rows; nothing was copied (give --replace to replace them)";
                return result;
            }
            to.Exec(std::string("DELETE FROM ") + t.name);
        }
        for (size_t i = 0; i < SharedTables().size(); ++i) {
            const SharedTable& t = SharedTables()[i];
            to.ExecMany(std::string("INSERT INTO ") + t.name + " (" + t.columns + ") VALUES (" + Marks(t.columnCount) + ")",
                        rows[i]);
            const int64_t copied = Count(to, t);
            if (copied != static_cast<int64_t>(rows[i].size())) {
                result.error = std::string("table ") + t.name + ": " + std::to_string(rows[i].size()) +
                               " rows read, " + std::to_string(copied) + " in the target; nothing was copied";
                return result;
            }
            result.counts.push_back({t.name, copied});
        }
        writing.Commit();
        result.ok = true;
    } catch (const db::DbError& e) {
        result.counts.clear();
        result.error = e.what();
    }
    return result;
}

}  // namespace varnel

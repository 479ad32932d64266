#include "records/export_since_last.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "app/config.h"
#include "app/errors.h"
#include "db/schema.h"
#include "ledger/punch_ledger.h"
#include "records/backup_copy.h"
#include "records/buffered_file.h"
#include "records/record_line.h"

namespace varnel {

namespace {

// The first half of the session lock one export name holds on a server
// ("VRNE"); the second is a hash of the name.
constexpr int64_t kExportLockClass = 1448234565;

const std::vector<db::SchemaStep>& ExportSchemaSteps() {
    static const std::vector<db::SchemaStep> steps = {
        [](db::Database& d) {
            // What each export name took: a ledger batch, of one terminal key.
            d.Exec("CREATE TABLE IF NOT EXISTS ExportedBatches (ExportName TEXT NOT NULL, Batch BIGINT NOT NULL,"
                   " TerminalKey TEXT NOT NULL, PRIMARY KEY (ExportName, Batch, TerminalKey))");
            // An export under way: the files' lengths before it appended.
            d.Exec("CREATE TABLE IF NOT EXISTS ExportsUnderWay (ExportName TEXT NOT NULL PRIMARY KEY,"
                   " FileLength BIGINT NOT NULL, SecondLength BIGINT NOT NULL)");
        },
    };
    return steps;
}

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw ProcessingError(ProcessingError::kFileError, what + " " + path + ": " + std::strerror(errno));
}

// -1 when the file is not there.
int64_t LengthOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return -1;
        Fail("cannot read", path);
    }
    return st.st_size;
}

// Cuts `path` back to `length` (what an unfinished export appended goes),
// durably. False when there was nothing to cut.
bool CutBack(const std::string& path, int64_t length) {
    const int64_t now = LengthOf(path);
    if (now < 0 || now <= length) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot open", path);
    const bool ok = ::ftruncate(fd, length) == 0 && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (!ok) Fail("cannot cut back", path);
    return true;
}

std::string Two(int v) { return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// Holds an export name's session lock on a server for its export.
class NameLock {
public:
    NameLock(db::Database& db, const std::string& name) : db_(db), name_(name) {
        if (db_.engine() != db::Engine::kPostgres) return;
        db_.Exec("SELECT pg_advisory_lock(?, hashtext(?))", {kExportLockClass, name_});
        held_ = true;
    }
    ~NameLock() {
        if (!held_) return;
        try {
            db_.Exec("SELECT pg_advisory_unlock(?, hashtext(?))", {kExportLockClass, name_});
        } catch (const std::exception&) {
            // A lost session has let go already.
        }
    }
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;

private:
    db::Database& db_;
    std::string name_;
    bool held_ = false;
};

}  // namespace

SinceLastResult ExportSinceLast(const std::string& name, const std::string& format,
                                const std::vector<std::string>& keys, const std::string& file) {
    if (!IsRecordFormat(format)) throw ProcessingError(ProcessingError::kInvalidArgument, "no format " + format);
    SinceLastResult result;
    bool created = false;
    auto ledger = PunchLedger::OpenDefault(created);
    db::Database& db = ledger->Db();
    db::UpgradeSchema(db, "exports", ExportSchemaSteps());
    // Two exports under one name at once would both take the same punches.
    NameLock lock(db, name);

    const bool nexal = format == "NEXAL+ROMIT";
    const std::string second = file + ".TANEXAL.txt";
    // An earlier export under this name that wrote and did not advance.
    const auto underWay = db.Query("SELECT FileLength, SecondLength FROM ExportsUnderWay WHERE ExportName = ?", {name});
    if (!underWay.empty()) {
        result.repaired = CutBack(file, db::AsInt(underWay[0][0]));
        if (nexal) result.repaired = CutBack(second, db::AsInt(underWay[0][1])) || result.repaired;
    }

    std::string sql =
        "SELECT TerminalKey, PunchTime, Enrollment, State, Verify, WorkCode, Terminal, Batch FROM Punches p"
        " WHERE NOT EXISTS (SELECT 1 FROM ExportedBatches e WHERE e.ExportName = ? AND e.Batch = p.Batch"
        " AND e.TerminalKey = p.TerminalKey)";
    std::vector<db::Value> params{name};
    if (!keys.empty()) {
        sql += " AND TerminalKey IN (";
        for (size_t i = 0; i < keys.size(); ++i) {
            sql += i ? ", ?" : "?";
            params.emplace_back(keys[i]);
        }
        sql += ")";
    }
    sql += " ORDER BY PunchTime, TerminalKey, Enrollment, State, Verify, WorkCode";
    const auto rows = db.Query(sql, params);
    std::set<std::pair<int64_t, std::string>> taken;
    for (const auto& r : rows) taken.emplace(db::AsInt(r[7]), db::AsText(r[0]));

    // The lengths before anything is appended, noted before the files are touched.
    const int64_t fileLength = std::max<int64_t>(LengthOf(file), 0);
    const int64_t secondLength = nexal ? std::max<int64_t>(LengthOf(second), 0) : 0;
    {
        db::Transaction tx(db);
        db.Exec("DELETE FROM ExportsUnderWay WHERE ExportName = ?", {name});
        db.Exec("INSERT INTO ExportsUnderWay (ExportName, FileLength, SecondLength) VALUES (?, ?, ?)",
                {name, fileLength, secondLength});
        tx.Commit();
    }

    if (!rows.empty()) {
        const bool existed = LengthOf(file) >= 0;
        BufferedFile main;
        if (!main.OpenAppend(file)) Fail("cannot open", file);
        std::optional<BufferedFile> extra;
        if (nexal) {
            extra.emplace();
            if (!extra->OpenAppend(second)) Fail("cannot open", second);
        }
        // The formatter reads the format from the settings: this export's,
        // for its lines only.
        const std::string saved = Cfg().FileFormat;
        Cfg().FileFormat = format;
        try {
            const RecordFiles files{&main, extra ? &*extra : nullptr};
            for (const auto& r : rows) {
                const WallTime w = WallFields(db::AsInt(r[1]));
                WriteRecordLine(db::AsText(r[6]), db::AsText(r[2]), static_cast<int32_t>(db::AsInt(r[3])),
                                std::to_string(w.year), Two(w.month), Two(w.day), Two(w.hour), Two(w.minute),
                                Two(w.second), db::AsText(r[5]), files);
            }
            main.Sync();
            main.Close();
            if (extra) {
                extra->Sync();
                extra->Close();
            }
        } catch (...) {
            Cfg().FileFormat = saved;
            throw;
        }
        Cfg().FileFormat = saved;
        if (!existed) SyncFolder(FolderOf(file));
    }

    // Durable: now the position moves, in one transaction with the end of
    // the export under way.
    std::vector<std::vector<db::Value>> marks;
    for (const auto& [batch, key] : taken) marks.push_back({name, batch, key});
    db::Transaction tx(db);
    if (!marks.empty())
        db.ExecMany("INSERT INTO ExportedBatches (ExportName, Batch, TerminalKey) VALUES (?, ?, ?)"
                    " ON CONFLICT DO NOTHING",
                    marks);
    db.Exec("DELETE FROM ExportsUnderWay WHERE ExportName = ?", {name});
    tx.Commit();
    result.written = rows.size();
    return result;
}

}  // namespace varnel

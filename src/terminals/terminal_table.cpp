#include "terminals/terminal_table.h"

#include "app/app_folder.h"
#include "app/errors.h"
#include "terminals/terminal_comm_key.h"
#include "terminals/terminal_db.h"

namespace varnel {

namespace {

bool Blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

// A control character would break a record line, a log line or the wire
// text a terminal gets.
bool HasControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

constexpr const char* kSelect =
    "SELECT ID, mName, mID, mConnectionType, mIP, mCom, mComBPS, mActive, isSuprema, mRecords, mCommKey, mSite"
    "  FROM TRmachines ";

TerminalRecord RecordOf(const db::Row& row) {
    TerminalRecord r;
    r.id = db::AsInt(row[0]);
    r.fields.name = db::AsText(row[1]);
    r.fields.machine = db::AsText(row[2]);
    r.fields.connectionType = db::AsText(row[3]);
    r.fields.ip = db::AsText(row[4]);
    r.fields.com = db::AsText(row[5]);
    r.fields.baud = db::AsText(row[6]);
    r.fields.active = db::AsText(row[7]);
    r.fields.suprema = db::AsText(row[8]);
    r.records = db::AsText(row[9]);
    r.commKey = db::AsText(row[10]);
    r.fields.site = db::AsText(row[11]);
    return r;
}

std::vector<db::Value> FieldValues(const TerminalFields& f) {
    return {f.name, f.machine, f.connectionType, f.ip, f.com, f.baud, f.active, f.suprema, f.site};
}

[[noreturn]] void Fail(const db::DbError& e) {
    throw ProcessingError(ProcessingError::kFileError, std::string("terminal table: ") + e.what());
}

}  // namespace

std::string FieldRefusal::Text() const { return "אנא הכנס " + caption; }

std::optional<int> MachineNumberOf(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < kMinMachineNumber || v > kMaxMachineNumber) return std::nullopt;
    return v;
}

std::optional<FieldRefusal> ValidateTerminalFields(const TerminalFields& f) {
    if (Blank(f.name) || HasControl(f.name)) return FieldRefusal{TerminalField::Name, kCaptionName};
    if (Blank(f.machine) || !MachineNumberOf(f.machine)) return FieldRefusal{TerminalField::Machine, kCaptionMachine};
    if (HasControl(f.ip)) return FieldRefusal{TerminalField::Ip, kCaptionIp};
    if (HasControl(f.com)) return FieldRefusal{TerminalField::Com, kCaptionCom};
    if (HasControl(f.baud)) return FieldRefusal{TerminalField::Baud, kCaptionBaud};
    if (HasControl(f.site) || f.site.size() > kMaxSiteBytes || f.site.find(',') != std::string::npos ||
        (!f.site.empty() && Blank(f.site)))
        return FieldRefusal{TerminalField::Site, kCaptionSite};
    return std::nullopt;
}

TerminalRow ListRowOf(const TerminalRecord& r) {
    TerminalRow row;
    const TerminalFields& f = r.fields;
    const bool network = f.connectionType == kConnNetwork;
    row.cells = {f.name,
                 f.machine,
                 f.connectionType,
                 network ? f.ip : std::string(),
                 network ? std::string() : f.com,
                 network ? std::string() : f.baud,
                 f.active,
                 f.suprema,
                 r.records,
                 std::to_string(r.id)};
    row.commKey = r.commKey;
    row.site = f.site;
    return row;
}

TerminalTable::TerminalTable() : TerminalTable(std::string()) {}

TerminalTable::TerminalTable(const std::string& path) {
    // The one way the program opens the table: the server when one is set,
    // else the SQLite file (private, bounded wait for another program's
    // lock); tables created or upgraded.
    try {
        db_ = OpenTerminalDatabase(path);
    } catch (const db::DbError& e) {
        throw ProcessingError(ProcessingError::kFileError,
                              (path.empty() ? std::string() : path + ": ") + e.what());
    }
}

TerminalTable::~TerminalTable() = default;

std::vector<TerminalRecord> TerminalTable::Select(const std::string& where, const std::vector<db::Value>& params) const {
    try {
        std::vector<TerminalRecord> out;
        for (const auto& row : db_->Query(std::string(kSelect) + where, params)) out.push_back(RecordOf(row));
        return out;
    } catch (const db::DbError& e) {
        Fail(e);
    }
}

void TerminalTable::SetCommKey(int64_t id, const std::string& key) {
    if (!ById(id)) throw ProcessingError(ProcessingError::kFileError, "terminal table: no terminal " + std::to_string(id));
    WriteCommKey(*db_, id, key);
}

std::vector<TerminalRecord> TerminalTable::All() const { return Select(" ORDER BY ID", {}); }

std::optional<TerminalRecord> TerminalTable::ById(int64_t id) const {
    auto rows = Select(" WHERE ID = ?", {id});
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::vector<TerminalRecord> TerminalTable::Find(const std::string& idOrName) const {
    const bool digits = !idOrName.empty() && idOrName.size() <= 18 &&
                        idOrName.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        if (auto r = ById(std::stoll(idOrName))) return {*r};
    }
    return Select(" WHERE mName = ? ORDER BY ID", {idOrName});
}

int64_t TerminalTable::NextTerminalId() const {
    try {
        const auto rows = db_->Query("SELECT MAX(ID) AS MaxID FROM TRmachines");
        if (rows.empty() || std::holds_alternative<std::nullptr_t>(rows[0][0])) return 1;
        return db::AsInt(rows[0][0]) + 1;
    } catch (const db::DbError& e) {
        Fail(e);
    }
}

int64_t TerminalTable::Insert(const TerminalFields& f) {
    try {
        db::Transaction tx(*db_);
        // The next ID and the row in one go; on a server, other PCs' inserts
        // wait meanwhile (readers do not), so two cannot take the same ID.
        if (db_->engine() == db::Engine::kPostgres) db_->Exec("LOCK TABLE TRmachines IN EXCLUSIVE MODE");
        const auto rows = db_->Query(
            "INSERT INTO TRmachines(ID, mName, mID, mConnectionType, mIP, mCom, mComBPS, mActive, isSuprema, mSite)"
            " VALUES ((SELECT COALESCE(MAX(ID), 0) + 1 FROM TRmachines), ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING ID",
            FieldValues(f));
        tx.Commit();
        return db::AsInt(rows.at(0)[0]);
    } catch (const db::DbError& e) {
        Fail(e);
    }
}

void TerminalTable::Update(int64_t id, const TerminalFields& f) {
    std::vector<db::Row> changed;
    try {
        auto params = FieldValues(f);
        params.emplace_back(id);
        changed = db_->Query(
            "UPDATE TRmachines SET mName = ?, mID = ?, mConnectionType = ?, mIP = ?, mCom = ?, mComBPS = ?,"
            " mActive = ?, isSuprema = ?, mSite = ? WHERE ID = ? RETURNING ID",
            params);
    } catch (const db::DbError& e) {
        Fail(e);
    }
    if (changed.empty())
        throw ProcessingError(ProcessingError::kFileError, "terminal table: no terminal with ID " + std::to_string(id));
}

void TerminalTable::Delete(int64_t id) {
    std::vector<db::Row> changed;
    try {
        changed = db_->Query("DELETE FROM TRmachines WHERE ID = ? RETURNING ID", {id});
    } catch (const db::DbError& e) {
        Fail(e);
    }
    if (changed.empty())
        throw ProcessingError(ProcessingError::kFileError, "terminal table: no terminal with ID " + std::to_string(id));
}

db::Database& TerminalTable::Database() { return *db_; }

}  // namespace varnel

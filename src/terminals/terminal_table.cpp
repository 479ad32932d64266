#include "terminals/terminal_table.h"

#include <sqlite3.h>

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

std::string ColumnText(sqlite3_stmt* st, int col) {
    const unsigned char* t = sqlite3_column_text(st, col);
    if (!t) return {};
    return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, col)));
}

// One prepared statement, finalised however the call ends.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) Fail();
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int i, const std::string& text) {
        if (sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
            Fail();
    }
    void Bind(int i, int64_t v) {
        if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) Fail();
    }
    void BindFields(int first, const TerminalFields& f) {
        const std::string* texts[] = {&f.name, &f.machine, &f.connectionType, &f.ip,    &f.com,
                                      &f.baud, &f.active,  &f.suprema,        &f.serial};
        for (int i = 0; i < 9; ++i) Bind(first + i, *texts[i]);
    }
    // True for a row, false when done.
    bool Step() {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        Fail();
        return false;
    }
    sqlite3_stmt* get() const { return st_; }

private:
    [[noreturn]] void Fail() {
        throw ProcessingError(ProcessingError::kFileError, "terminal table: " + DbErrorText(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

constexpr const char* kSelect =
    "SELECT ID, mName, mID, mConnectionType, mIP, mCom, mComBPS, mActive, isSuprema, mRecords, mCommKey, mSN"
    "  FROM TRmachines ";

TerminalRecord RecordOf(sqlite3_stmt* st) {
    TerminalRecord r;
    r.id = sqlite3_column_int64(st, 0);
    r.fields.name = ColumnText(st, 1);
    r.fields.machine = ColumnText(st, 2);
    r.fields.connectionType = ColumnText(st, 3);
    r.fields.ip = ColumnText(st, 4);
    r.fields.com = ColumnText(st, 5);
    r.fields.baud = ColumnText(st, 6);
    r.fields.active = ColumnText(st, 7);
    r.fields.suprema = ColumnText(st, 8);
    r.records = ColumnText(st, 9);
    r.commKey = ColumnText(st, 10);
    r.fields.serial = ColumnText(st, 11);
    return r;
}

std::vector<TerminalRecord> Collect(Statement& st) {
    std::vector<TerminalRecord> out;
    while (st.Step()) out.push_back(RecordOf(st.get()));
    return out;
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
    if (f.connectionType == kConnPush && !ValidSerialNumber(f.serial))
        return FieldRefusal{TerminalField::Serial, kCaptionSerial};
    if (HasControl(f.serial)) return FieldRefusal{TerminalField::Serial, kCaptionSerial};
    return std::nullopt;
}

bool ValidSerialNumber(const std::string& sn) {
    if (sn.empty() || sn.size() > 40) return false;
    for (char c : sn)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_'))
            return false;
    return true;
}

TerminalRow ListRowOf(const TerminalRecord& r) {
    TerminalRow row;
    const TerminalFields& f = r.fields;
    const bool network = f.connectionType == kConnNetwork;
    const bool push = f.connectionType == kConnPush;
    row.cells = {f.name,
                 f.machine,
                 f.connectionType,
                 network ? f.ip : push ? f.serial : std::string(),
                 network ? std::string() : f.com,
                 network ? std::string() : f.baud,
                 f.active,
                 f.suprema,
                 r.records,
                 std::to_string(r.id)};
    row.commKey = r.commKey;
    return row;
}

TerminalTable::TerminalTable() : TerminalTable(AppFolder() + kTerminalDbName) {}

TerminalTable::TerminalTable(const std::string& path) : path_(path) {
    // The one way the program opens the database: private file, bounded wait
    // for another program's lock, write-ahead log, tables created when missing.
    std::string why;
    db_ = OpenDatabaseFile(path, why);
    if (!db_) throw ProcessingError(ProcessingError::kFileError, path + ": " + why);
}

TerminalTable::~TerminalTable() { sqlite3_close(db_); }

void TerminalTable::SetCommKey(int64_t id, const std::string& key) {
    if (!ById(id)) throw ProcessingError(ProcessingError::kFileError, "terminal table: no terminal " + std::to_string(id));
    WriteCommKey(db_, id, key);
}

std::vector<TerminalRecord> TerminalTable::All() const {
    Statement st(db_, (std::string(kSelect) + " ORDER BY ID").c_str());
    return Collect(st);
}

std::optional<TerminalRecord> TerminalTable::ById(int64_t id) const {
    Statement st(db_, (std::string(kSelect) + " WHERE ID = ?").c_str());
    st.Bind(1, id);
    auto rows = Collect(st);
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::vector<TerminalRecord> TerminalTable::Find(const std::string& idOrName) const {
    const bool digits = !idOrName.empty() && idOrName.size() <= 18 &&
                        idOrName.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        if (auto r = ById(std::stoll(idOrName))) return {*r};
    }
    Statement st(db_, (std::string(kSelect) + " WHERE mName = ? ORDER BY ID").c_str());
    st.Bind(1, idOrName);
    return Collect(st);
}

int64_t TerminalTable::NextTerminalId() const {
    Statement st(db_, "SELECT MAX(ID) AS MaxID FROM TRmachines");
    if (!st.Step() || sqlite3_column_type(st.get(), 0) == SQLITE_NULL) return 1;
    return sqlite3_column_int64(st.get(), 0) + 1;
}

int64_t TerminalTable::Insert(const TerminalFields& f) {
    Statement st(db_,
                 "INSERT INTO TRmachines(ID, mName, mID, mConnectionType, mIP, mCom, mComBPS, mActive, isSuprema, mSN)"
                 " VALUES ((SELECT IFNULL(MAX(ID), 0) + 1 FROM TRmachines), ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.BindFields(1, f);
    st.Step();
    return sqlite3_last_insert_rowid(db_);
}

void TerminalTable::Update(int64_t id, const TerminalFields& f) {
    Statement st(db_,
                 "UPDATE TRmachines SET mName = ?, mID = ?, mConnectionType = ?, mIP = ?, mCom = ?, mComBPS = ?,"
                 " mActive = ?, isSuprema = ?, mSN = ? WHERE ID = ?");
    st.BindFields(1, f);
    st.Bind(10, id);
    st.Step();
    if (sqlite3_changes(db_) == 0)
        throw ProcessingError(ProcessingError::kFileError, "terminal table: no terminal with ID " + std::to_string(id));
}

void TerminalTable::Delete(int64_t id) {
    Statement st(db_, "DELETE FROM TRmachines WHERE ID = ?");
    st.Bind(1, id);
    st.Step();
    if (sqlite3_changes(db_) == 0)
        throw ProcessingError(ProcessingError::kFileError, "terminal table: no terminal with ID " + std::to_string(id));
}

}  // namespace varnel

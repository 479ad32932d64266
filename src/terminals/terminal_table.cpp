#include "terminals/terminal_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>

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

std::optional<size_t> Utf8Letters(const std::string& text) {
    size_t letters = 0;
    for (size_t i = 0; i < text.size(); ++letters) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + extra >= text.size() && extra > 0) return std::nullopt;
        for (size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return std::nullopt;
            cp = cp << 6 | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
        static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
        i += extra + 1;
    }
    return letters;
}

namespace {

bool AllDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool IsDottedQuad(const std::string& s) {
    size_t parts = 0, i = 0;
    for (;;) {
        const size_t dot = s.find('.', i);
        const std::string part = s.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        if (!AllDigits(part) || part.size() > 3 || std::stoi(part) > 255) return false;
        ++parts;
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    return parts == 4;
}

bool IsHostName(const std::string& s) {
    if (s.empty() || s.size() > 253) return false;
    size_t i = 0;
    for (;;) {
        const size_t dot = s.find('.', i);
        const std::string label = s.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    // Digits and dots alone are meant as an IPv4 address and must be one.
    return s.find_first_not_of("0123456789.") != std::string::npos || IsDottedQuad(s);
}

bool IsIpv6(const std::string& s) {
    in6_addr a{};
    return s.find('%') == std::string::npos && ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

bool IsPort(const std::string& s) { return AllDigits(s) && s.size() <= 5 && std::stoi(s) >= 1 && std::stoi(s) <= 65535; }

}  // namespace

bool IsAddressText(const std::string& text) {
    if (text.empty() || text.size() > kMaxAddressText) return false;
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || !IsIpv6(text.substr(1, close - 1))) return false;
        if (close + 1 == text.size()) return true;
        return text[close + 1] == ':' && IsPort(text.substr(close + 2));
    }
    const size_t colons = static_cast<size_t>(std::count(text.begin(), text.end(), ':'));
    if (colons > 1) return IsIpv6(text);
    std::string host = text;
    if (colons == 1) {
        const size_t colon = text.find(':');
        if (!IsPort(text.substr(colon + 1))) return false;
        host = text.substr(0, colon);
    }
    return IsDottedQuad(host) || IsHostName(host);
}

bool IsComText(const std::string& text) {
    if (text.empty() || text.size() > kMaxComText) return false;
    if (AllDigits(text)) return text.size() <= 3 && std::stoi(text) >= 1 && std::stoi(text) <= 255;
    if (text.rfind("/dev/", 0) != 0 || text.size() == 5) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

bool IsBaudText(const std::string& text) {
    for (const char* rate : {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"})
        if (text == rate) return true;
    return false;
}

std::optional<FieldRefusal> ValidateTerminalFields(const TerminalFields& f) {
    if (Blank(f.name)) return FieldRefusal{TerminalField::Name, kCaptionName};
    if (Blank(f.machine) || !MachineNumberOf(f.machine)) return FieldRefusal{TerminalField::Machine, kCaptionMachine};
    const auto letters = Utf8Letters(f.name);
    if (HasControl(f.name) || !letters || *letters > kMaxTerminalNameLetters)
        return FieldRefusal{TerminalField::Name, kCaptionName};
    // A push terminal is known by its serial number; it reaches us.
    if (f.connectionType == kConnPush) {
        if (HasControl(f.ip)) return FieldRefusal{TerminalField::Ip, kCaptionIp};
        if (HasControl(f.com)) return FieldRefusal{TerminalField::Com, kCaptionCom};
        if (HasControl(f.baud)) return FieldRefusal{TerminalField::Baud, kCaptionBaud};
        if (!ValidSerialNumber(f.serial)) return FieldRefusal{TerminalField::Serial, kCaptionSerial};
        return std::nullopt;
    }
    // A network terminal, and every Suprema one, is reached by its address;
    // the others by COM and baud rate. A field the terminal does not use may
    // stay empty, and otherwise holds a value of its form too.
    const bool network = f.connectionType == kConnNetwork || f.suprema == "1";
    if ((network || !f.ip.empty()) && !IsAddressText(f.ip)) return FieldRefusal{TerminalField::Ip, kCaptionIp};
    if ((!network || !f.com.empty()) && !IsComText(f.com)) return FieldRefusal{TerminalField::Com, kCaptionCom};
    if ((!network || !f.baud.empty()) && !IsBaudText(f.baud)) return FieldRefusal{TerminalField::Baud, kCaptionBaud};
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
    return ByName(idOrName);
}

std::vector<TerminalRecord> TerminalTable::ByName(const std::string& name) const {
    Statement st(db_, (std::string(kSelect) + " WHERE mName = ? ORDER BY ID").c_str());
    st.Bind(1, name);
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

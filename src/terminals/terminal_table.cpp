/*
 * Reads and writes TRmachines for the terminal editing code and checks a form's fields before they
 * are stored. TerminalTable opens its connection through OpenTerminalDatabase and turns each
 * db::DbError into a ProcessingError of kind kFileError. Every read goes through Select, whose
 * fixed column list RecordOf maps by position. Insert and Update bind FieldValues in an order
 * their SQL must match. ValidateTerminalFields uses the address, COM, baud, serial and UTF-8
 * checks here and returns the first field refused. ListRowOf turns a record into a main-list row
 * that shows only the fields its connection type uses.
 */
#include "terminals/terminal_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "app/app_folder.h"
#include "app/errors.h"
#include "terminals/terminal_comm_key.h"
#include "terminals/terminal_db.h"

namespace varnel {

namespace {

// An empty string counts as blank too.
bool Blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

// A control character would break a record line, a log line or the wire
// text a terminal gets.
bool HasControl(const std::string& s) {
    // Bytes from 0x80 up pass, so UTF-8 letters are kept; only C0 controls and DEL are refused.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// The column order here is the index order RecordOf reads, so a new column goes at the end of
// both. Select appends its clause after the trailing space.
constexpr const char* kSelect =
    "SELECT ID, mName, mID, mConnectionType, mIP, mCom, mComBPS, mActive, isSuprema, mRecords, mCommKey, mSite, mSN"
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
    // mRecords and mCommKey sit outside fields because neither Insert nor Update writes them.
    r.records = db::AsText(row[9]);
    r.commKey = db::AsText(row[10]);
    r.fields.site = db::AsText(row[11]);
    r.fields.serial = db::AsText(row[12]);
    return r;
}

std::vector<db::Value> FieldValues(const TerminalFields& f) {
    // This order matches the placeholders of Insert, and those of Update before its trailing ID.
    return {f.name, f.machine, f.connectionType, f.ip, f.com, f.baud, f.active, f.suprema, f.site, f.serial};
}

// [[noreturn]] lets the catch blocks of value-returning methods end without a return.
[[noreturn]] void Fail(const db::DbError& e) {
    throw ProcessingError(ProcessingError::kFileError, std::string("terminal table: ") + e.what());
}

}  // namespace

std::string FieldRefusal::Text() const { return "אנא הכנס " + caption; }

std::optional<int> MachineNumberOf(const std::string& text) {
    // Nine digits at most keeps v within int (999999999 < 2^31). Only ASCII digits are taken, with
    // no sign or blanks, so "0042" gives 42 before the range check.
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
    // Counts code points, not bytes. For a lead byte 0xD7 followed by 0x90: 0xD7 & 0x1F = 0x17,
    // and 0x17 << 6 | 0x10 = 0x5D0, which is at least kMin[1] = 0x80, so it counts as one letter.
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
        // A sequence cut off at the end fails here; for example, a lead byte at the last index
        // with extra 1 gives i + 1 >= size.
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
        // The size check comes before stoi, so stoi only sees up to three digits. An empty part,
        // as in "1..2.3" or a trailing dot, fails AllDigits, while leading zeros such as "010"
        // pass.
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
    // A zone suffix such as "%eth0" is refused before inet_pton is asked.
    return s.find('%') == std::string::npos && ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

// The size check runs before stoi, so the number fits in int; 0 and 65536 are refused.
bool IsPort(const std::string& s) { return AllDigits(s) && s.size() <= 5 && std::stoi(s) >= 1 && std::stoi(s) <= 65535; }

}  // namespace

bool IsAddressText(const std::string& text) {
    if (text.empty() || text.size() > kMaxAddressText) return false;
    // A bracketed form is IPv6 with an optional port, such as "[::1]:4370". An empty port after
    // "]:" fails AllDigits.
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || !IsIpv6(text.substr(1, close - 1))) return false;
        if (close + 1 == text.size()) return true;
        return text[close + 1] == ':' && IsPort(text.substr(close + 2));
    }
    const size_t colons = static_cast<size_t>(std::count(text.begin(), text.end(), ':'));
    // Two or more colons mean bare IPv6, which can carry no port because its colons would be
    // ambiguous.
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
    // Either a port number from 1 to 255, or a path under /dev/ with more after it and no blanks
    // or control bytes. "3" and "/dev/ttyUSB0" pass; "0" and "/dev/" fail.
    if (AllDigits(text)) return text.size() <= 3 && std::stoi(text) >= 1 && std::stoi(text) <= 255;
    if (text.rfind("/dev/", 0) != 0 || text.size() == 5) return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

bool IsBaudText(const std::string& text) {
    // Only an exact match passes, so " 9600" or "09600" is refused.
    for (const char* rate : {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"})
        if (text == rate) return true;
    return false;
}

namespace {

// A site too long, holding a comma (config.ini lists sites with commas) or
// only blanks.
std::optional<FieldRefusal> SiteRefusal(const std::string& site) {
    // An empty site passes: it means the terminal has none.
    if (HasControl(site) || site.size() > kMaxSiteBytes || site.find(',') != std::string::npos ||
        (!site.empty() && Blank(site)))
        return FieldRefusal{TerminalField::Site, kCaptionSite};
    return std::nullopt;
}

}  // namespace

std::optional<FieldRefusal> ValidateTerminalFields(const TerminalFields& f) {
    // Fields are checked in a fixed order: name blank, machine number, name form, then the
    // connection fields, serial and site. A blank name is refused before the UTF-8 count runs.
    if (Blank(f.name)) return FieldRefusal{TerminalField::Name, kCaptionName};
    if (Blank(f.machine) || !MachineNumberOf(f.machine)) return FieldRefusal{TerminalField::Machine, kCaptionMachine};
    const auto letters = Utf8Letters(f.name);
    if (HasControl(f.name) || !letters || *letters > kMaxTerminalNameLetters)
        return FieldRefusal{TerminalField::Name, kCaptionName};
    // A push terminal is known by its serial number; it reaches us.
    if (f.connectionType == kConnPush) {
        // For push, the address, COM and baud are free text with only control bytes refused, but
        // the serial number must be valid.
        if (HasControl(f.ip)) return FieldRefusal{TerminalField::Ip, kCaptionIp};
        if (HasControl(f.com)) return FieldRefusal{TerminalField::Com, kCaptionCom};
        if (HasControl(f.baud)) return FieldRefusal{TerminalField::Baud, kCaptionBaud};
        if (!ValidSerialNumber(f.serial)) return FieldRefusal{TerminalField::Serial, kCaptionSerial};
        return SiteRefusal(f.site);
    }
    // A network terminal, and every Suprema one, is reached by its address;
    // the others by COM and baud rate. A field the terminal does not use may
    // stay empty, and otherwise holds a value of its form too.
    const bool network = f.connectionType == kConnNetwork || f.suprema == "1";
    // A serial, non-Suprema terminal with an empty IP passes, while "a b" in its IP is refused. A
    // network terminal passes with empty COM and baud.
    if ((network || !f.ip.empty()) && !IsAddressText(f.ip)) return FieldRefusal{TerminalField::Ip, kCaptionIp};
    if ((!network || !f.com.empty()) && !IsComText(f.com)) return FieldRefusal{TerminalField::Com, kCaptionCom};
    if ((!network || !f.baud.empty()) && !IsBaudText(f.baud)) return FieldRefusal{TerminalField::Baud, kCaptionBaud};
    if (HasControl(f.serial)) return FieldRefusal{TerminalField::Serial, kCaptionSerial};
    return SiteRefusal(f.site);
}

bool ValidSerialNumber(const std::string& sn) {
    // 1 to 40 ASCII letters, digits, hyphens or underscores.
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
    // Cell 3 holds the IP for network, the serial number for push, and nothing otherwise; COM and
    // baud are emptied only for network.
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
    row.site = f.site;
    return row;
}

// The empty path lets OpenTerminalDatabase choose the server or the default file.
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
        // `where` is appended as SQL text, so callers pass only fixed clauses and put every value
        // in params.
        for (const auto& row : db_->Query(std::string(kSelect) + where, params)) out.push_back(RecordOf(row));
        return out;
    } catch (const db::DbError& e) {
        Fail(e);
    }
}

void TerminalTable::SetCommKey(int64_t id, const std::string& key) {
    // An unknown ID is refused here, before WriteCommKey is called.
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
    // Eighteen digits at most always fits stoll, since int64's maximum has 19. "007" looks up ID 7
    // first; digits that match no ID fall through to a name search, so a terminal named "12" is
    // still found.
    const bool digits = !idOrName.empty() && idOrName.size() <= 18 &&
                        idOrName.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        if (auto r = ById(std::stoll(idOrName))) return {*r};
    }
    return ByName(idOrName);
}

std::vector<TerminalRecord> TerminalTable::ByName(const std::string& name) const {
    return Select(" WHERE mName = ? ORDER BY ID", {name});
}

int64_t TerminalTable::NextTerminalId() const {
    try {
        const auto rows = db_->Query("SELECT MAX(ID) AS MaxID FROM TRmachines");
        // MAX over an empty table gives one NULL row, hence 1; IDs 1, 2 and 5 give 6. Insert picks
        // its own ID, so this is only a preview.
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
            "INSERT INTO TRmachines(ID, mName, mID, mConnectionType, mIP, mCom, mComBPS, mActive, isSuprema, mSite, mSN)"
            " VALUES ((SELECT COALESCE(MAX(ID), 0) + 1 FROM TRmachines), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING ID",
            FieldValues(f));
        tx.Commit();
        // RETURNING gives back the ID the subquery chose, which is read after the commit.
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
            " mActive = ?, isSuprema = ?, mSite = ?, mSN = ? WHERE ID = ? RETURNING ID",
            params);
    } catch (const db::DbError& e) {
        Fail(e);
    }
    // RETURNING yields one row per changed row, so an empty result means no terminal had that ID.
    // mRecords and mCommKey are left as they were.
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
    // An empty result means nothing was deleted because no row had that ID.
    if (changed.empty())
        throw ProcessingError(ProcessingError::kFileError, "terminal table: no terminal with ID " + std::to_string(id));
}

// The reference stays valid only as long as this table, which owns db_.
db::Database& TerminalTable::Database() { return *db_; }

}  // namespace varnel

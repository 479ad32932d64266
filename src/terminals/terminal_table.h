#pragma once
// TRmachines row by row, as the management window and varnel-cli add, edit
// and delete terminals: every value goes in as a bound parameter, and each
// user of the table holds a connection of its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terminals/terminal_list.h"

#include "db/database.h"

namespace varnel {

// The columns a person edits, as the texts stored in TRmachines.
struct TerminalFields {
    std::string name;                            // mName
    std::string machine;                         // mID
    std::string connectionType = kConnNetwork;   // mConnectionType
    std::string ip;                              // mIP
    std::string com;                             // mCom
    std::string baud;                            // mComBPS
    std::string active = "1";                    // mActive, "1" or "0"
    std::string suprema = "0";                   // isSuprema, "1" or "0"
    std::string site;                            // mSite, empty for none
};

struct TerminalRecord {
    int64_t id = 0;
    TerminalFields fields;
    std::string records;  // mRecords, shown as stored
    std::string commKey;  // mCommKey (a secret; written only by SetCommKey)
};

// The field a save refuses, with the caption the refusal names.
enum class TerminalField { Name, Machine, Ip, Com, Baud, Site };
struct FieldRefusal {
    TerminalField field;
    std::string caption;  // "שם שעון", "מספר שעון", ...
    std::string Text() const;  // "אנא הכנס " + caption
};

// Captions of the fields, as the refusals name them.
inline constexpr const char* kCaptionName = "שם שעון";
inline constexpr const char* kCaptionMachine = "מספר שעון";
inline constexpr const char* kCaptionIp = "כתובת IP";
inline constexpr const char* kCaptionCom = "COM";
inline constexpr const char* kCaptionBaud = "קצב BPS";
inline constexpr const char* kCaptionSite = "אתר";

// A site name: up to 64 bytes, no comma (config.ini lists sites with commas).
inline constexpr size_t kMaxSiteBytes = 64;

// Machine numbers a terminal takes.
inline constexpr int kMinMachineNumber = 1;
inline constexpr int kMaxMachineNumber = 254;

// Checks in the window's order: a blank name, then a blank machine number
// (blanks trimmed), then a machine number that is not 1 to 254 in digits
// only, then control characters in any text field, then a site that is
// too long, holds a comma or is only blanks. nullopt when the fields
// may be stored.
std::optional<FieldRefusal> ValidateTerminalFields(const TerminalFields& f);

// A machine number text read as 1 to 254 in digits only; nullopt otherwise.
std::optional<int> MachineNumberOf(const std::string& text);

// The row the terminal lists show for a record: the IP cell only for a
// network terminal, COM and baud cells only for the others; the key rides
// along outside the cells.
TerminalRow ListRowOf(const TerminalRecord& r);

// A connection of its own to the terminal table's database: the server when
// one is configured, else the application folder's DB.sqlite or the SQLite
// file `path` (created with its tables when missing). Every failure throws
// ProcessingError with the database's reason, and leaves the table as it was.
class TerminalTable {
public:
    TerminalTable();
    explicit TerminalTable(const std::string& path);
    ~TerminalTable();
    TerminalTable(const TerminalTable&) = delete;
    TerminalTable& operator=(const TerminalTable&) = delete;

    // Every row, ascending ID.
    std::vector<TerminalRecord> All() const;
    std::optional<TerminalRecord> ById(int64_t id) const;
    // The rows a terminal argument names: the row whose ID it is (digits
    // only), else every row whose mName is exactly it.
    std::vector<TerminalRecord> Find(const std::string& idOrName) const;

    // MAX(ID) + 1, or 1 for an empty table.
    int64_t NextTerminalId() const;
    // Adds a row under the next ID in one statement (so two writers cannot
    // take the same ID); returns the ID. mRecords stays empty.
    int64_t Insert(const TerminalFields& f);
    // Rewrites every edited column of row `id`; throws when there is none.
    void Update(int64_t id, const TerminalFields& f);
    // Throws when there is no row `id`.
    void Delete(int64_t id);
    // Stores the communication key of row `id` (empty: none); Insert and
    // Update leave it as it is.
    void SetCommKey(int64_t id, const std::string& key);

    // The connection, for what works beside the table (a run's leases).
    db::Database& Database();

private:
    std::vector<TerminalRecord> Select(const std::string& where, const std::vector<db::Value>& params) const;

    std::unique_ptr<db::Database> db_;
};

}  // namespace varnel

#pragma once
// TRmachines row by row, as the management window and varnel-cli add, edit
// and delete terminals: every value goes in as a bound parameter, and each
// user of the table holds a connection of its own.
#include <cstddef>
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
    std::string serial;                          // mSN: a push terminal's serial number
    std::string site;                            // mSite, empty for none
};

struct TerminalRecord {
    int64_t id = 0;
    TerminalFields fields;
    std::string records;  // mRecords, shown as stored
    std::string commKey;  // mCommKey (a secret; written only by SetCommKey)
};

// The field a save refuses, with the caption the refusal names.
enum class TerminalField { Name, Machine, Ip, Com, Baud, Serial, Site };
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
inline constexpr const char* kCaptionSerial = "מספר סידורי";

// A push terminal's serial number as terminals print it: 1 to 40 letters,
// digits, '-' or '_'.
bool ValidSerialNumber(const std::string& sn);

inline constexpr const char* kCaptionSite = "אתר";

// A site name: up to 64 bytes, no comma (config.ini lists sites with commas).
inline constexpr size_t kMaxSiteBytes = 64;

// Machine numbers a terminal takes.
inline constexpr int kMinMachineNumber = 1;
inline constexpr int kMaxMachineNumber = 254;

// Longest texts each field takes: a name shows in the list, in every status
// line, log line and message; an address is a host name (253) with a port.
inline constexpr size_t kMaxTerminalNameLetters = 50;
inline constexpr size_t kMaxAddressText = 253 + 6;
inline constexpr size_t kMaxComText = 64;

// Checks in the window's order: a blank name, then a blank machine number
// (blanks trimmed), then a machine number that is not 1 to 254 in digits
// only, then the name (no control character, valid UTF-8, at most
// kMaxTerminalNameLetters letters), the address (IsAddressText; required for
// a network or Suprema terminal), the COM (IsComText; required for a serial
// or USB terminal), the baud rate (IsBaudText; likewise), control characters
// in any text field, then (a push terminal only) a serial number that is
// not one, then a site that is too long, holds a comma or is only blanks.
// nullopt when the fields may be stored.
std::optional<FieldRefusal> ValidateTerminalFields(const TerminalFields& f);

// An IPv4 address (a.b.c.d, each 0-255), an IPv6 address (in brackets when
// a port follows: [::1]:4370) or a host name (letters, digits and hyphens in
// dot-separated labels of at most 63, 253 in all), with an optional
// ":port" 1-65535; at most kMaxAddressText characters.
bool IsAddressText(const std::string& text);
// A COM port number 1-255, or a device path (/dev/...) without blanks or
// control characters, at most kMaxComText characters.
bool IsComText(const std::string& text);
// One of the serial rates a terminal takes: 1200, 2400, 4800, 9600, 19200,
// 38400, 57600, 115200.
bool IsBaudText(const std::string& text);
// Letters (code points) of a UTF-8 text; nullopt when it is no valid UTF-8.
std::optional<size_t> Utf8Letters(const std::string& text);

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
    // Every row whose mName is exactly `name`, ascending ID.
    std::vector<TerminalRecord> ByName(const std::string& name) const;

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

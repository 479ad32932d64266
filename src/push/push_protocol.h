#pragma once
// The texts of the ZK terminals' HTTP push protocol, without sockets: what a
// terminal sends (query words, attendance lines, command results) read into
// values, and what it is answered (the options text, command lines) written
// from values. Everything a terminal sends is bounded and checked here
// before it goes anywhere else.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::push {

// Bounds on what one request may carry. A real terminal sends its log in
// batches of a few hundred lines; a body beyond these is refused whole.
inline constexpr size_t kMaxBodyBytes = 1024 * 1024;
inline constexpr size_t kMaxLinesPerBatch = 10000;
inline constexpr size_t kMaxLineBytes = 512;
inline constexpr size_t kMaxSerialLength = 40;
inline constexpr size_t kMaxPinLength = 24;
inline constexpr size_t kMaxWorkCodeLength = 24;

// A serial number as terminals print it: letters, digits, '-' and '_',
// 1 to kMaxSerialLength of them. Anything else is not a terminal of ours
// (and never reaches a query, a log line or a path unchecked).
bool ValidSerial(std::string_view sn);

// One attendance line of an ATTLOG post.
struct PushPunch {
    std::string pin;       // enrollment number, digits
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // terminal wall clock
    int state = 0;         // status (check in/out...), 0-255
    int verify = 0;        // verify mode, 0-255
    std::string workCode;  // digits, may be empty
    std::string TimeText() const;  // "YYYY-MM-DD HH:MM:SS"
};

struct AttLogBatch {
    std::vector<PushPunch> punches;
    // Lines that were not attendance lines, with why: logged, counted as
    // taken (a terminal would otherwise send them for ever), never written.
    std::vector<std::string> rejected;
    // Lines read, blank lines excepted: what OK:<n> answers.
    size_t lines = 0;
};

// Reads `PIN \t YYYY-MM-DD HH:MM:SS \t status \t verify \t workcode \t ...`
// lines (CR LF or LF; newer firmware adds fields after the work code, which
// are ignored). nullopt when the body is beyond the bounds as a whole.
std::optional<AttLogBatch> ParseAttLog(std::string_view body);

// Reads "YYYY-MM-DD HH:MM:SS" into a punch's fields; false when it is not a
// real date and time.
bool ParsePunchTime(std::string_view text, PushPunch& p);

// The TimeZone option: whole hours as hours (terminals take -12..14 as
// hours), a half- or quarter-hour zone in minutes (a value beyond that
// range is read as minutes) — the trap is sending 5.5 or 330 the wrong way.
std::string TimeZoneValue(int offsetMinutes);
// The local zone's offset from UTC at `when` (seconds since the epoch), in minutes.
int LocalOffsetMinutes(long long when);

// What the server answers a registration with.
struct PushOptions {
    std::string attLogStamp = "0";
    std::string operLogStamp = "0";
    int errorDelay = 30;     // seconds before a retry after a failed request
    int delay = 10;          // seconds between getrequest polls
    std::string transTimes = "00:00;14:05";
    int transInterval = 1;   // minutes between checks for new data
    std::string transFlag = "TransData AttLog\tOpLog";
    int timeZoneMinutes = 0;
    bool realtime = true;
    bool encrypt = false;
};
// "GET OPTION FROM: <SN>\r\n" then one Name=Value per line.
std::string OptionsText(const std::string& sn, const PushOptions& o);

// A command for getrequest: "C:<id>:<command>\r\n".
std::string CommandLine(int64_t id, const std::string& command);

// One result line of a devicecmd post: "ID=5&Return=0&CMD=DATA".
struct CommandResult {
    int64_t id = 0;
    int returnCode = 0;
    std::string cmd;
    // Lines after the result line up to the next one ("Key=Value" of an
    // INFO), joined with '\n'.
    std::string detail;
};
// Every well-formed result line in the body (the terminal may send several).
std::vector<CommandResult> ParseCommandResults(std::string_view body);

// Splits "a=1&b=2" (the devicecmd lines, not URL-decoded: terminals send
// plain words) into words.
std::map<std::string, std::string> SplitPairs(std::string_view text, char separator);

}  // namespace varnel::push

#pragma once
// Reading a terminal's USB attendance file: cutting it into lines, telling
// records from the terminal's own extra lines, cutting a record into its
// fields and naming the monthly backup file of a line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// A record line is a few dozen bytes; anything longer than this is not a
// line a terminal wrote, and holding it whole would let the file size our
// memory. Large enough for the stamp position of any 16-bit UserIDLen.
inline constexpr size_t kMaxUsbLine = 64 * 1024;

// Streams a file line by line through a fixed buffer. A line ends at LF;
// a CR right before the LF belongs to the line end, so CR LF and LF alone
// both work. A last line without any line end still counts.
class LineReader {
public:
    LineReader();
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // The next line without its line end; false at the end of the file.
    // A line longer than kMaxUsbLine comes back cut to its first
    // kMaxUsbLine bytes with `overlong` set; the rest of it is skipped.
    // The view stays valid until the next call. Throws ProcessingError
    // when the file cannot be read.
    bool Next(std::string_view& line, bool& overlong);

private:
    bool Fill();
    int fd_ = -1;
    std::vector<char> buf_;
    size_t begin_ = 0;  // first unread byte
    size_t end_ = 0;    // one past the last byte read from the file
    bool eof_ = false;
    std::string long_;  // the kept head of an overlong line
    std::string path_;
};

// Lines of 0 or 1 characters and lines holding "SN" or "CHECKSUM" are the
// terminal's own lines, not punches.
bool IsUsbRecordLine(std::string_view line);

// The 5 characters from 1-based position userIdLen + 4 (fewer near the end
// of the line, none past it): year digits, "-" and month on a terminal with
// a 5-character employee field. nullopt when the position is before the
// line's start.
std::optional<std::string_view> LineStamp(std::string_view line, int userIdLen);

// Whether a stamp may become part of a backup file name: no path separator,
// no "..", no NUL or other control character.
bool IsSafeStamp(std::string_view stamp);

// The fields of one record line as the record formatter takes them. The
// views point into the line.
struct UsbRecord {
    char terminal[3];  // the terminal field's first character, zero-padded to 3
    std::string_view enrollment;
    int32_t state = 0;
    std::string_view year, month, day, hour, minute, second;
    std::string_view workCode;
    std::string_view machine;  // tab field 3 whole: the terminal's machine number
    std::string_view verify;   // tab field 5 whole: how the person was identified
    std::string_view Terminal() const { return {terminal, 3}; }
};

// Cuts a record line: employee = the first userIdLen characters, blanks at
// both ends removed; date and time = the 19 characters after the first tab;
// terminal, state and work code = the first character of tab fields 3, 4
// and 6. nullopt when the line does not have that structure (no tab, a
// missing field, a state that is not a digit, a negative userIdLen).
std::optional<UsbRecord> CutUsbRecord(std::string_view line, int userIdLen);

}  // namespace varnel

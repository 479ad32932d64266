/*
 * Formats one punch as a payroll record line in one of fifteen fixed layouts, chosen by the
 * FileFormat setting. WriteRecordLine first refuses malformed fields and, when project translation
 * is on, maps work codes through the project table; it then builds the line with small writers
 * that each advance a pointer. One-line layouts are written straight into room reserved in the
 * records file's buffer and committed with their real length. BELTA, GIVRO and NEXAL+ROMIT build
 * in a stack buffer instead, because they may emit a second line that reuses part of the first.
 * Refusals throw kInvalidArgument, while an unknown format or an undefined project ends the
 * program.
 */
#include "records/record_line.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "app/config.h"
#include "app/errors.h"
#include "app/operator.h"
#include "people/project_list.h"
#include "records/buffered_file.h"

namespace varnel {

namespace {

constexpr const char* kWrongFormat = "שם מבנה רשומה שגוי. אנא צרו קשר עם Dravona בטלפון 00-0000000";
// Undefined-project prefixes: the DRAVONA one (also used for NEXAL+ROMIT) and the BELTA one (also
// used for GIVRO) get the work code appended, the ROMIT one nothing.
constexpr const char* kUndefinedProjectBelta = "קיימים פרוייקטים בשעון שאינם מוגדרים בקובץ הפרוייקטים ";
constexpr const char* kUndefinedProjectDravona = " קיימים פרוייקטים בשעון שאינם מוגדרים בקובץ הפרוייקטים ";
constexpr const char* kUndefinedProjectRomit = "קיימים פרוייקטים בשעון שאינם מוגדרים בקובץ הפרוייקטים";

// Room for the longest line (63 characters) and its line end.
constexpr size_t kLineRoom = 80;

// In the order the keywords are compared.
enum class Format { Sorin, Sorin2, Pelmar, Korvan, Belta, Givro, Nexal6, Nexal10, Dravona, Duven,
                    // Lookup casts a keyword's index to Format, so this order must match kKeywords
                    // exactly; Unknown sits at 15, one past the keywords.
                    Kaldor, Romit, NexalRomit, Fenra, Olmanew, Unknown };

constexpr std::array<const char*, 15> kKeywords = {
    "SORIN", "SORIN2", "PELMAR", "KORVAN", "BELTA", "GIVRO", "NEXAL6", "NEXAL10",
    "DRAVONA", "DUVEN", "KALDOR", "ROMIT", "NEXAL+ROMIT", "FENRA", "OLMANEW"};

// In/out codes for states 0, 1, 2, 3 and any other state.
using Codes = std::array<std::string_view, 5>;
// Indexed by Record::state: states 0..3 pick their own entry and any other state the fifth, e.g.
// state 7 uses index 4.
constexpr Codes kSorin = {"001", "002", "001", "001", "001"};
constexpr Codes kSorin2 = {"001", "001", "001", "002", "001"};
constexpr Codes kPelmar = {"0", "1", "0", "0", "0"};
constexpr Codes kKorvan = {"00", "03", "00", "00", "00"};
constexpr Codes kBelta = {"IN", "OT", "IN", "IN", "IN"};
constexpr Codes kGivro = {"00", "01", "00", "00", "00"};
// Used in GIVRO's work-code line in place of kGivro's code.
constexpr Codes kGivroWorkCode = {"18", "19", "18", "18", "18"};
constexpr Codes kNexalLetter = {"B", "E", "I", "H", "B"};
// NEXAL6, NEXAL10 and NEXAL+ROMIT's second line each take a code and a letter from these two
// tables.
constexpr Codes kNexalCode = {"01", "01", "05", "05", "01"};
constexpr Codes kDravona = {"IN", "OT", "SO", "SI", "IN"};
constexpr Codes kDuven = {"00", "01", "00", "00", "00"};
constexpr Codes kKaldor = {"1", "2", "1", "1", "1"};
constexpr Codes kRomit = {"00", "03", "00", "00", "00"};
constexpr Codes kFenra = {"B", "E", "B", "B", "B"};
constexpr Codes kOlmanew = {"1", "0", "1", "1", "1"};

Format Lookup(const std::string& keyword) {
    for (size_t i = 0; i < kKeywords.size(); ++i)
        if (keyword == kKeywords[i]) return static_cast<Format>(i);
    return Format::Unknown;
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The format of the FileFormat setting, looked up again only when its text
// changes. Records are formatted on the one user-interface thread.
Format CurrentFormat(const std::string& keyword) {
    static std::string cachedKeyword;
    static Format cached = Format::Unknown;
    static bool valid = false;
    // The first call always looks the keyword up; later calls do so only when the text differs, so
    // ExportPunches switching the setting is noticed.
    if (!valid || !SameText(keyword, cachedKeyword)) {
        cachedKeyword = keyword;
        cached = Lookup(keyword);
        valid = true;
    }
    return cached;
}

// kInvalidArgument is the error that RecordsWriter::Write pins to the failing punch.
[[noreturn, gnu::cold, gnu::noinline]] void Refuse(const std::string& why) {
    throw ProcessingError(ProcessingError::kInvalidArgument, why);
}

[[noreturn, gnu::cold, gnu::noinline]] void EndProgram(const std::string& text) {
    // The operator sees the message before ProgramEnd unwinds.
    TheOperator().Message(MessageBoxSpec{text});
    throw ProgramEnd(text);
}

// A line break or other control character would split or garble a payroll
// line; such a field cannot be formatted.
bool HasControl(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// Also true for an empty string; callers check the length first where it matters.
bool AllDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A whole number as text with optional blanks and sign; false when it is not
// one or does not fit.
bool ToNumber(std::string_view s, long long& out) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Eighteen digits keep v below 10^18, so the loop cannot overflow long long; " -42 " gives
    // -42, while "4a" and "" are refused.
    if (s.empty() || s.size() > 18 || !AllDigits(s)) return false;
    long long v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    out = negative ? -v : v;
    return true;
}

// Writers into the line buffer; each returns the position after its field.
// Fixed sizes let the compiler copy with plain moves instead of library calls.
template <size_t N>
char* Put(char* p, const char (&literal)[N]) {
    // N − 1 leaves out the literal's terminating NUL.
    std::memcpy(p, literal, N - 1);
    return p + (N - 1);
}

template <size_t N>
char* Fixed(char* p, std::string_view s) {
    // Copies exactly N characters, so the caller must pass at least N, as the fixed-width code
    // tables and the 2- and 3-character terminal parts do.
    std::memcpy(p, s.data(), N);
    return p + N;
}

// last(x, n): the last n characters, or x zero-filled on the left to n.
// Branch-free over the length: the zeros go first, then the tail of x.
char* Last(char* p, std::string_view x, size_t n) {
    // Last(p, "57", 4) writes "0057", Last(p, "123456", 4) writes "3456", and an empty x gives n
    // zeros.
    const size_t take = x.size() < n ? x.size() : n;
    std::memset(p, '0', n);
    std::memcpy(p + (n - take), x.data() + (x.size() - take), take);
    return p + n;
}

// The record's date and time brought to their fixed widths.
struct Stamp {
    // Exactly two characters each, with no terminator; Put2 copies them.
    char yy[2], mo[2], dd[2], hh[2], mi[2], ss[2];
};

[[noreturn, gnu::cold, gnu::noinline]] void RefusePart(std::string_view part, const char* name) {
    Refuse(std::string(name) + " '" + std::string(part) + "' is not a number of 1 or 2 digits");
}

inline bool Digit(char c) { return c >= '0' && c <= '9'; }

inline void Two(char* out, std::string_view part, const char* name) {
    // A single digit is zero-filled ("7" gives "07"); empty, longer or non-digit parts are refused
    // before anything is written.
    if (part.size() == 2 && Digit(part[0]) && Digit(part[1])) {
        out[0] = part[0];
        out[1] = part[1];
    } else if (part.size() == 1 && Digit(part[0])) {
        out[0] = '0';
        out[1] = part[0];
    } else {
        RefusePart(part, name);
    }
}

char* Put2(char* p, const char (&two)[2]) {
    p[0] = two[0];
    p[1] = two[1];
    return p + 2;
}

struct Record {
    // Views into WriteRecordLine's arguments, valid only during that call.
    std::string_view t3, t2, enrollment, workCode;
    size_t state;  // index into Codes
    Stamp at;
};

char* Nexal6Line(char* p, const Record& r) {
    // Serves NEXAL6 and NEXAL+ROMIT's second line, 30 characters in all: terminal "012",
    // enrollment "57", 05/03/2024 08:30, state 0 gives "1200000570000005-03-240010830B".
    p = Fixed<2>(p, r.t2);
    p = Put(p, "0");
    p = Last(p, r.enrollment, 6);
    p = Put(p, "00000");
    p = Put2(p, r.at.dd); p = Put(p, "-"); p = Put2(p, r.at.mo); p = Put(p, "-"); p = Put2(p, r.at.yy);
    p = Put(p, "0");
    p = Fixed<2>(p, kNexalCode[r.state]);
    p = Put2(p, r.at.hh); p = Put2(p, r.at.mi);
    return Fixed<1>(p, kNexalLetter[r.state]);
}

void Emit(BufferedFile* file, char* begin, char* end) {
    // Appends CRLF after end, so the buffer needs two bytes beyond the line; kLineRoom leaves that
    // room.
    end = Put(end, "\r\n");
    file->Write(std::string_view(begin, static_cast<size_t>(end - begin)));
}

// Project text for work code `c`, or the program ends with the message
// `prefix` + `suffix` (built only then).
std::string_view Translate(long long c, const char* prefix, std::string_view suffix) {
    // Callers bound the index to 0..999 through ProjectIndex first; a table entry reading "0"
    // marks an undefined project.
    const std::string& text = Projects()[static_cast<size_t>(c)];
    if (text == "0") EndProgram(prefix + std::string(suffix));
    return text;
}

// The work code as a project-table index; refuses what cannot be one.
long long ProjectIndex(std::string_view workCode) {
    long long c = 0;
    if (!ToNumber(workCode, c)) Refuse("work code '" + std::string(workCode) + "' is not a number");
    if (c < 0 || c > 999) Refuse("work code '" + std::string(workCode) + "' is outside 0..999");
    return c;
}

}  // namespace

// Uses Lookup directly and leaves the formatter's cache alone.
bool IsRecordFormat(const std::string& name) { return Lookup(name) != Format::Unknown; }

void WriteRecordLine(std::string_view terminal, std::string_view enrollment, int32_t state,
                     std::string_view year, std::string_view month, std::string_view day,
                     std::string_view hour, std::string_view minute, std::string_view second,
                     std::string_view workCode, const RecordFiles& files) {
    const Config& cfg = Cfg();
    // Read from the settings for every line, through the cache.
    const Format format = CurrentFormat(cfg.FileFormat);
    if (format == Format::Unknown) EndProgram(kWrongFormat);
    if (files.records == nullptr) throw ProcessingError(ProcessingError::kFileError, "no records file open");
    if (format == Format::NexalRomit && files.secondary == nullptr)
        throw ProcessingError(ProcessingError::kFileError, "no secondary records file open");

    // Every check comes before the first byte is written, so a refused
    // record leaves nothing of itself in the files.
    if (terminal.size() != 3) Refuse("terminal number '" + std::string(terminal) + "' is not 3 characters");
    if (HasControl(terminal)) Refuse("terminal number holds a control character");
    if (HasControl(enrollment)) Refuse("enrollment number holds a control character");
    // Only the last two year digits are used: "2024" gives "24".
    if (year.size() != 4 || !AllDigits(year)) Refuse("year '" + std::string(year) + "' is not 4 digits");
    Record r;
    r.t3 = terminal;
    // The terminal is known to be 3 characters, so t2 is its last two: "012" gives "12".
    r.t2 = terminal.substr(1, 2);
    r.enrollment = enrollment;
    r.workCode = workCode;
    // States outside 0..3 share the last code slot: both -1 and 9 map to 4.
    r.state = (state >= 0 && state <= 3) ? static_cast<size_t>(state) : 4;
    r.at.yy[0] = year[2];
    r.at.yy[1] = year[3];
    Two(r.at.mo, month, "month");
    Two(r.at.dd, day, "day");
    Two(r.at.hh, hour, "hour");
    Two(r.at.mi, minute, "minute");
    Two(r.at.ss, second, "second");
    // Translation through the project table is on only when Projects is 2.
    const bool translating = cfg.Projects == 2;
    const Stamp& d = r.at;

    // DRAVONA, ROMIT and NEXAL+ROMIT translate before any line is built: an
    // undefined project ends the program with nothing of the record written.
    std::string_view code = workCode;
    if (translating) {
        if (format == Format::Dravona || format == Format::NexalRomit)
            code = Translate(ProjectIndex(workCode), kUndefinedProjectDravona, workCode);
        else if (format == Format::Romit)
            code = Translate(ProjectIndex(workCode), kUndefinedProjectRomit, "");
    }

    // One-line formats are built straight into the file's buffer; the
    // two-line ones build in `buf`, their second line reusing the first.
    char buf[kLineRoom];
    const bool direct = format != Format::Belta && format != Format::Givro && format != Format::NexalRomit;
    // One-line formats are built in room reserved from the records file, and Commit at the end
    // keeps only their real length.
    char* const base = direct ? files.records->Reserve(kLineRoom) : buf;
    char* p = base;
    switch (format) {
        case Format::Sorin:
        case Format::Sorin2:
            // Terminal "012", state 1, 05/03/2024 08:30 and enrollment "57" give
            // "120020503240830000057", 21 characters.
            p = Fixed<2>(p, r.t2);
            p = Fixed<3>(p, (format == Format::Sorin ? kSorin : kSorin2)[r.state]);
            p = Put2(p, d.dd); p = Put2(p, d.mo); p = Put2(p, d.yy); p = Put2(p, d.hh); p = Put2(p, d.mi);
            p = Put(p, "00");
            p = Last(p, enrollment, 4);
            break;
        case Format::Pelmar:
            p = Put2(p, d.dd); p = Put2(p, d.mo); p = Put(p, "20"); p = Put2(p, d.yy);
            p = Put2(p, d.hh); p = Put2(p, d.mi); p = Put2(p, d.ss);
            p = Fixed<1>(p, kPelmar[r.state]);
            p = Last(p, enrollment, 3);
            break;
        case Format::Korvan:
            p = Fixed<2>(p, r.t2);
            p = Put(p, "00");
            p = Put2(p, d.dd); p = Put2(p, d.mo); p = Put2(p, d.yy); p = Put2(p, d.hh); p = Put2(p, d.mi);
            p = Put(p, " ");
            p = Fixed<2>(p, kKorvan[r.state]);
            p = Put(p, "0000");
            p = Last(p, enrollment, 6);
            break;
        case Format::Belta:
        case Format::Givro: {
            long long number = 0;
            if (!ToNumber(workCode, number)) Refuse("work code '" + std::string(workCode) + "' is not a number");
            // A work code above 0 gets a second line; 0 or a negative code does not.
            const bool workCodeLine = number > 0;
            // With translation on, the range check runs now, so a code outside 0..999 is refused
            // before the first line is emitted.
            if (workCodeLine && translating) ProjectIndex(workCode);
            if (format == Format::Givro && enrollment.size() > 16)
                Refuse("enrollment number '" + std::string(enrollment) + "' is longer than 16 digits");
            if (format == Format::Belta) {
                p = Put(p, "01 ");
                p = Last(p, enrollment, 4);
                p = Put(p, " ");
                p = Put2(p, d.dd); p = Put(p, "/"); p = Put2(p, d.mo); p = Put(p, "/"); p = Put2(p, d.yy);
                p = Put(p, " ");
                p = Put2(p, d.hh); p = Put(p, ":"); p = Put2(p, d.mi);
                // Remembered so the work-code line can be written over the tail of the first line.
                char* timeEnd = p;
                p = Put(p, " ");
                p = Fixed<2>(p, kBelta[r.state]);
                p = Put(p, " 0 0");
                Emit(files.records, buf, p);
                if (!workCodeLine) return;
                // The work-code line repeats the record line up to the time.
                code =
                    translating ? Translate(number, kUndefinedProjectBelta, workCode) : workCode;
                // Overwrites from the end of the time, so the second line is the first line's
                // prefix plus " JS " and the last four characters of the code.
                p = Put(timeEnd, " JS ");
                p = Last(p, code, 4);
            } else {
                p = Put(p, "0");
                char* tail = p;  // the work-code line starts with T3 here
                p = Fixed<3>(p, r.t3);
                p = Put(p, " ");
                p = Put2(p, d.yy); p = Put2(p, d.mo); p = Put2(p, d.dd);
                p = Put(p, " ");
                p = Put2(p, d.hh); p = Put2(p, d.mi); p = Put2(p, d.ss);
                p = Put(p, " 0000 ");
                p = Last(p, enrollment, 16);
                p = Put(p, " ");
                // The state code's place; the second line replaces it with kGivroWorkCode's code
                // and the work code.
                char* codeAt = p;
                p = Fixed<2>(p, kGivro[r.state]);
                Emit(files.records, buf, p);
                if (!workCodeLine) return;
                code =
                    translating ? Translate(number, kUndefinedProjectBelta, workCode) : workCode;
                p = Fixed<2>(codeAt, kGivroWorkCode[r.state]);
                p = Put(p, " ");
                p = Last(p, code, 20);
                // Emitted from tail, so the second line lacks the first line's leading "0".
                Emit(files.records, tail, p);
                return;
            }
            break;
        }
        case Format::Nexal6:
            p = Nexal6Line(p, r);
            break;
        case Format::Nexal10:
            p = Fixed<2>(p, r.t2);
            p = Put(p, "10");
            p = Last(p, enrollment, 9);
            p = Put(p, "0");
            p = Put2(p, d.dd); p = Put(p, "-"); p = Put2(p, d.mo); p = Put(p, "-"); p = Put2(p, d.yy);
            p = Put(p, "0");
            p = Fixed<2>(p, kNexalCode[r.state]);
            p = Put2(p, d.hh); p = Put2(p, d.mi);
            p = Fixed<1>(p, kNexalLetter[r.state]);
            break;
        case Format::Dravona: {
            p = Fixed<3>(p, r.t3);
            p = Put(p, " ");
            p = Last(p, enrollment, 9);
            p = Put(p, " ");
            p = Fixed<2>(p, kDravona[r.state]);
            p = Put(p, " ");
            p = Last(p, code, 6);
            p = Put(p, " ");
            p = Put2(p, d.dd); p = Put(p, "-"); p = Put2(p, d.mo); p = Put(p, "-"); p = Put2(p, d.yy);
            p = Put(p, " ");
            p = Put2(p, d.hh); p = Put(p, ":"); p = Put2(p, d.mi); p = Put(p, ":"); p = Put2(p, d.ss);
            break;
        }
        case Format::Duven:
            p = Put(p, "0001 ");
            p = Put2(p, d.yy); p = Put2(p, d.mo); p = Put2(p, d.dd);
            p = Put(p, " ");
            p = Put2(p, d.hh); p = Put2(p, d.mi);
            p = Put(p, " 0000 ");
            p = Last(p, enrollment, 7);
            p = Put(p, " ");
            p = Fixed<2>(p, kDuven[r.state]);
            break;
        case Format::Kaldor:
            p = Fixed<3>(p, r.t3);
            p = Fixed<1>(p, kKaldor[r.state]);
            p = Put2(p, d.dd); p = Put2(p, d.mo); p = Put2(p, d.yy); p = Put2(p, d.hh); p = Put2(p, d.mi);
            p = Last(p, enrollment, 6);
            // KALDOR writes the untranslated work code, its last four characters.
            p = Last(p, workCode, 4);
            break;
        case Format::Romit:
        case Format::NexalRomit: {
            p = Fixed<3>(p, r.t3);
            p = Last(p, enrollment, 6);
            p = Put2(p, d.dd); p = Put2(p, d.mo); p = Put2(p, d.yy); p = Put2(p, d.hh); p = Put2(p, d.mi);
            p = Fixed<2>(p, kRomit[r.state]);
            p = Last(p, code, 6);
            if (format == Format::NexalRomit) {
                Emit(files.records, buf, p);
                // The buffer is rebuilt once the first line has been emitted, and the NEXAL6 line
                // goes to the secondary file.
                p = Nexal6Line(buf, r);
                Emit(files.secondary, buf, p);
                return;
            }
            break;
        }
        case Format::Fenra:
            p = Put(p, "00");
            p = Fixed<3>(p, r.t3);
            p = Last(p, enrollment, 4);
            p = Put(p, "00000");
            p = Put2(p, d.dd); p = Put(p, "-"); p = Put2(p, d.mo); p = Put(p, "-"); p = Put2(p, d.yy);
            p = Put(p, "000");
            p = Put2(p, d.hh); p = Put2(p, d.mi);
            p = Fixed<1>(p, kFenra[r.state]);
            break;
        case Format::Olmanew:
            p = Fixed<3>(p, r.t3);
            p = Put(p, " ");
            p = Last(p, enrollment, 6);
            p = Put(p, " 20");
            p = Put2(p, d.yy); p = Put(p, "/"); p = Put2(p, d.mo); p = Put(p, "/"); p = Put2(p, d.dd);
            p = Put(p, " ");
            p = Put2(p, d.hh); p = Put(p, ":"); p = Put2(p, d.mi);
            p = Put(p, " ");
            p = Fixed<1>(p, kOlmanew[r.state]);
            break;
        // Not reached: an unknown format already ended the program at the top.
        case Format::Unknown:
            break;
    }
    if (direct) {
        p = Put(p, "\r\n");
        // Only the bytes actually built, line end included, are committed from the reserved room.
        files.records->Commit(static_cast<size_t>(p - base));
    } else {
        Emit(files.records, buf, p);
    }
}

}  // namespace varnel

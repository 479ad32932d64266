#include "app/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>

#include "app/private_files.h"

namespace varnel {

namespace {

// The platform reads values into a 255-character buffer, one of which is the
// terminating NUL.
constexpr size_t kValueChars = 254;
// Section and key lists use an 8192-character buffer that ends in two NULs.
constexpr size_t kListChars = 8192 - 1;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The first `n` characters of `s`, counting a UTF-8 sequence as one character
// so that a cut never splits one.
std::string FirstChars(std::string_view s, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if ((byte & 0xC0) != 0x80) {
            if (chars == n) return std::string(s.substr(0, i));
            ++chars;
        }
    }
    return std::string(s);
}

// One line of the file as the private-profile functions see it.
struct ParsedLine {
    enum Kind { Other, SectionHead, KeyValue } kind = Other;
    std::string_view name;   // section or key name, trimmed
    std::string_view value;  // key value, trimmed
};

ParsedLine Parse(std::string_view raw) {
    ParsedLine p;
    std::string_view s = Trim(raw);
    if (s.empty() || s.front() == ';') return p;
    if (s.front() == '[') {
        s.remove_prefix(1);
        const size_t close = s.find(']');
        p.kind = ParsedLine::SectionHead;
        p.name = Trim(s.substr(0, close));
        return p;
    }
    const size_t eq = s.find('=');
    if (eq == std::string_view::npos) return p;
    p.kind = ParsedLine::KeyValue;
    p.name = Trim(s.substr(0, eq));
    p.value = Trim(s.substr(eq + 1));
    return p;
}

// The file's lines without their line ends; nullopt when it cannot be read.
std::optional<std::vector<std::string>> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    if (in.bad()) return std::nullopt;
    return lines;
}

// Writes the lines with CR LF ends through a temporary file and a rename, so
// a failed write leaves the old file whole. 1 on success, 0 on failure.
int32_t WriteLines(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += "\r\n";
    }
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return 0;
    KeepModeForReplacing(fd, path);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || done < text.size()) {
        std::remove(tmp.c_str());
        return 0;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return 0;
    }
    return 1;
}

// Index range [begin, end) of the body of the first section named `section`:
// begin is its header line. nullopt when the file has no such section.
struct SectionSpan {
    size_t head;
    size_t end;
};

std::optional<SectionSpan> FindSection(const std::vector<std::string>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine p = Parse(lines[i]);
        if (p.kind != ParsedLine::SectionHead || !SameName(p.name, section)) continue;
        size_t end = i + 1;
        while (end < lines.size() && Parse(lines[end]).kind != ParsedLine::SectionHead) ++end;
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

// Names joined with a NUL after each, cut to the list buffer: a name that no
// longer fits whole ends the list.
std::string JoinNames(const std::vector<std::string_view>& names) {
    std::string out;
    for (auto n : names) {
        if (out.size() + n.size() + 1 > kListChars) break;
        out.append(n);
        out.push_back('\0');
    }
    return out;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

void SplitNames(const std::string& list, std::vector<std::string>& items, int32_t& count) {
    items.assign(1, std::string());
    count = 0;
    size_t start = 0;
    while (start < list.size()) {
        size_t nul = list.find('\0', start);
        if (nul == std::string::npos) nul = list.size();
        if (nul > start) {
            items.emplace_back(list, start, nul - start);
            ++count;
        }
        start = nul + 1;
    }
}

}  // namespace

std::string cInifile::Value() const {
    auto lines = ReadLines(path_);
    if (lines) {
        // A name repeated in the file: the first section holding the key wins.
        bool inSection = false;
        for (const auto& raw : *lines) {
            const ParsedLine p = Parse(raw);
            if (p.kind == ParsedLine::SectionHead) {
                inSection = SameName(p.name, section_);
            } else if (inSection && p.kind == ParsedLine::KeyValue && SameName(p.name, key_)) {
                return FirstChars(p.value, kValueChars);
            }
        }
    }
    return FirstChars(default_, kValueChars);
}

void cInifile::Value(std::string& sValue) {
    std::erase(sValue, '\0');
    // A line break would write further keys or sections into the file.
    if (HasLineBreak(sValue) || HasLineBreak(key_) || HasLineBreak(section_) || key_.empty() ||
        section_.empty()) {
        lastReturnCode_ = 0;
        return;
    }
    std::vector<std::string> lines;
    if (auto existing = ReadLines(path_)) {
        lines = std::move(*existing);
    } else if (::access(path_.c_str(), F_OK) == 0) {
        lastReturnCode_ = 0;  // there but unreadable: never overwrite it blind
        return;
    }
    auto span = FindSection(lines, section_);
    if (!span) {
        lines.push_back("[" + section_ + "]");
        lines.push_back(key_ + "=" + sValue);
    } else {
        size_t insertAt = span->head + 1;
        bool replaced = false;
        for (size_t i = span->head + 1; i < span->end; ++i) {
            const ParsedLine p = Parse(lines[i]);
            if (p.kind == ParsedLine::KeyValue) {
                if (SameName(p.name, key_)) {
                    lines[i] = std::string(p.name) + "=" + sValue;
                    replaced = true;
                    break;
                }
                insertAt = i + 1;
            }
        }
        if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), key_ + "=" + sValue);
    }
    lastReturnCode_ = WriteLines(path_, lines);
}

void cInifile::DeleteKey() {
    auto lines = ReadLines(path_);
    if (!lines) {
        lastReturnCode_ = ::access(path_.c_str(), F_OK) == 0 ? 0 : 1;  // nothing to delete
        return;
    }
    auto span = FindSection(*lines, section_);
    if (!span) {
        lastReturnCode_ = 1;
        return;
    }
    for (size_t i = span->head + 1; i < span->end; ++i) {
        const ParsedLine p = Parse((*lines)[i]);
        if (p.kind == ParsedLine::KeyValue && SameName(p.name, key_)) {
            lines->erase(lines->begin() + static_cast<std::ptrdiff_t>(i));
            lastReturnCode_ = WriteLines(path_, *lines);
            return;
        }
    }
    lastReturnCode_ = 1;
}

void cInifile::DeleteSection() {
    auto lines = ReadLines(path_);
    if (!lines) {
        lastReturnCode_ = ::access(path_.c_str(), F_OK) == 0 ? 0 : 1;
        return;
    }
    auto span = FindSection(*lines, section_);
    if (!span) {
        lastReturnCode_ = 1;
        return;
    }
    lines->erase(lines->begin() + static_cast<std::ptrdiff_t>(span->head),
                 lines->begin() + static_cast<std::ptrdiff_t>(span->end));
    lastReturnCode_ = WriteLines(path_, *lines);
}

std::string cInifile::INISection() const {
    auto lines = ReadLines(path_);
    if (!lines) return std::string();
    std::vector<std::string_view> names;
    bool inSection = false;
    for (const auto& raw : *lines) {
        const ParsedLine p = Parse(raw);
        if (p.kind == ParsedLine::SectionHead)
            inSection = SameName(p.name, section_);
        else if (inSection && p.kind == ParsedLine::KeyValue)
            names.push_back(p.name);
    }
    return JoinNames(names);
}

void cInifile::INISection(const std::string& /*sSection*/) {
    // The platform write with a section and no key name removes the section;
    // the text passed along plays no part.
    DeleteSection();
}

std::string cInifile::Sections() const {
    auto lines = ReadLines(path_);
    if (!lines) return std::string();
    std::vector<std::string_view> names;
    for (const auto& raw : *lines) {
        const ParsedLine p = Parse(raw);
        if (p.kind == ParsedLine::SectionHead) names.push_back(p.name);
    }
    return JoinNames(names);
}

void cInifile::EnumerateCurrentSection(std::vector<std::string>& items, int32_t& count) const {
    SplitNames(INISection(), items, count);
}

void cInifile::EnumerateAllSections(std::vector<std::string>& items, int32_t& count) const {
    SplitNames(Sections(), items, count);
}

int32_t cInifile::CLngDefault(const std::string& sString, int32_t lDefault) {
    std::string_view s = Trim(sString);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return lDefault;
    }
    int32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return lDefault;
    return v;
}

}  // namespace varnel

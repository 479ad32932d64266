#include "people/project_list.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string_view>

#include "app/app_folder.h"
#include "app/config.h"
#include "app/errors.h"
#include "app/operator.h"

namespace varnel {

namespace {

constexpr const char* kProjectsMissing = "לא נמצא קובץ רשומות פרוייקטים Projects.ini";
constexpr const char* kProjectsBroken = "שגיאה במבנה רשומות פרוייקטים. נא ליצור קשר עם Dravona בטלפון 00-0000000";

[[noreturn]] void EndProgram(const char* text) {
    TheOperator().Message(MessageBoxSpec{text});
    throw ProgramEnd(text);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The code before the comma: a decimal whole number in the 16-bit range,
// blanks around it allowed.
bool ParseCode(std::string_view s, int& out) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    int16_t v = 0;
    if (!ParseInt16(s, v)) return false;
    out = v;
    return true;
}

}  // namespace

ProjectTable& Projects() {
    static ProjectTable table = [] {
        ProjectTable t;
        t.fill("0");
        return t;
    }();
    return table;
}

void LoadProjectList(std::istream& in) {
    ProjectTable& table = Projects();
    table.fill("0");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t comma = line.find(',');
        if (comma == std::string::npos) EndProgram(kProjectsBroken);
        int code = -1;
        // Any other bad line ends the loading quietly; earlier lines stay.
        if (!ParseCode(std::string_view(line).substr(0, comma), code) || code < 0 ||
            code >= static_cast<int>(table.size()))
            return;
        table[static_cast<size_t>(code)] = line.substr(comma + 1);
    }
}

void CheckForProjectsINI() {
    if (Cfg().Projects != 2) return;
    Projects().fill("0");
    const std::string path = AppFolder() + "Projects.ini";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) EndProgram(kProjectsMissing);
    std::ifstream in(path, std::ios::binary);
    if (!in) return;  // there but unreadable: loading stops quietly
    LoadProjectList(in);
}

}  // namespace varnel

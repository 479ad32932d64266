#pragma once
// The project (work) codes kept on the current terminal, through the form
// its display type takes: numbers on "LCD" terminals, texts on "TFT" ones.
// The texts are the projects window's, so varnel-cli reports the same.
#include <string>
#include <utility>
#include <vector>

namespace varnel {

inline constexpr const char* kProjectsHint =
    "קוד פרוייקט יכול להיות 1-99. מספר פרוייקט יכול להיות עד 9 ספרות";

// Codes read when listing: 1 to 99 on both kinds.
inline constexpr int kListedCodes = 99;

// The highest code a terminal of `displayType` accepts when adding.
int MaxProjectCode(const std::string& displayType);

struct ProjectEntry {
    int code = 0;
    std::string value;  // the number in decimal ("LCD") or the text
};

// Codes 1-99 that are defined on the current ZK session, in order.
std::vector<ProjectEntry> ListProjects(const std::string& displayType);

// "5,123456789": how listing shows one entry.
std::string ProjectLine(const ProjectEntry& e);

// The outcome of an add or a delete: the status text, whether anything was
// sent, and whether the terminal took it.
struct ProjectResult {
    std::string status;
    bool sent = false;
    bool ok = false;
    // What the window does with its input fields afterwards.
    enum class Fields { Hide, Keep, Reset };
    Fields fields = Fields::Hide;
    std::string resetText;  // for Reset: both fields become this text
};

// Adding: checks the two fields (empty, code and number range) before
// anything is sent. A display type other than "LCD" or "TFT" does nothing.
ProjectResult AddProject(const std::string& displayType, const std::string& codeText, const std::string& valueText);
// Deleting one code; a code that is not a whole number sends nothing.
ProjectResult DeleteProject(const std::string& displayType, const std::string& codeText);
// Deleting every code, without asking.
ProjectResult ClearProjects(const std::string& displayType);

inline constexpr const char* kProjectsNone = "לא נמצאו פרוייקטים בשעון";
inline constexpr const char* kProjectsClearing = "מוחק פרוייקטים מהשעון. אנא המתן....";

}  // namespace varnel

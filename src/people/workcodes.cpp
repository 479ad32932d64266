#include "people/workcodes.h"

#include <limits>

#include "sdk/session.h"
#include "sdk/zk/zk_client.h"

namespace varnel {

namespace {

bool IsLcd(const std::string& displayType) { return displayType == "LCD"; }

ProjectResult Refused(const std::string& status) {
    ProjectResult r;
    r.status = status;
    r.fields = ProjectResult::Fields::Keep;
    return r;
}

ProjectResult Sent(bool ok, const char* yes, const char* no) {
    ProjectResult r;
    r.sent = true;
    r.ok = ok;
    r.status = ok ? yes : no;
    return r;
}

}  // namespace

int MaxProjectCode(const std::string& displayType) { return IsLcd(displayType) ? 99 : 99998; }

std::vector<ProjectEntry> ListProjects(const std::string& displayType) {
    std::vector<ProjectEntry> found;
    auto& zk = zk::ZKS();
    for (int code = 1; code <= kListedCodes; ++code) {
        if (IsLcd(displayType)) {
            int32_t number = 0;
            if (zk.zkGetWorkCode(code, number)) found.push_back({code, std::to_string(number)});
        } else {
            std::string text;
            if (zk.zkGetWorkCodeText(code, text)) found.push_back({code, text});
        }
        // A lost session answers nothing more; the rest need not be asked.
        if (!zk.IsConnected()) break;
    }
    return found;
}

std::string ProjectLine(const ProjectEntry& e) {
    std::string line = std::to_string(e.code);
    line += ',';
    line += e.value;
    return line;
}

ProjectResult AddProject(const std::string& displayType, const std::string& codeText, const std::string& valueText) {
    const bool lcd = IsLcd(displayType);
    if (!lcd && displayType != "TFT") {
        ProjectResult r;
        r.fields = ProjectResult::Fields::Keep;
        return r;
    }
    if (codeText.empty() || valueText.empty()) {
        ProjectResult r = Refused(lcd ? "קוד פרוייקט או מספר פרוייקט חסרים" : "קוד פרוייקט או שם פרוייקט חסרים");
        r.fields = ProjectResult::Fields::Reset;
        if (lcd) r.resetText.assign(1, '0');
        return r;
    }
    const auto code = ReadWholeNumber(codeText);
    if (!code || *code < 1 || *code > MaxProjectCode(displayType)) {
        return Refused("קוד פרוייקט שגוי");
    }
    auto& zk = zk::ZKS();
    if (lcd) {
        const auto number = ReadWholeNumber(valueText);
        if (!number || *number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max()) {
            return Refused("מספר פרוייקט שגוי: יש להקליד מספר שלם עד 9 ספרות");
        }
        return Sent(zk.zkSetWorkCode(static_cast<int32_t>(*code), static_cast<int32_t>(*number)),
                    "פרוייקט הוסף בהצלחה", "שגיאה בהוספת פרוייקט");
    }
    return Sent(zk.zkSetWorkCodeText(static_cast<int32_t>(*code), valueText), "פרוייקט הוסף בהצלחה",
                "שגיאה בהוספת פרוייקט");
}

ProjectResult DeleteProject(const std::string& displayType, const std::string& codeText) {
    const auto code = ReadWholeNumber(codeText);
    if (!code || *code < std::numeric_limits<int32_t>::min() || *code > std::numeric_limits<int32_t>::max()) {
        ProjectResult r;
        r.status = "קוד פרוייקט שגוי";
        return r;
    }
    auto& zk = zk::ZKS();
    const auto c = static_cast<int32_t>(*code);
    return Sent(IsLcd(displayType) ? zk.zkDeleteWorkCode(c) : zk.zkDeleteWorkCodeTft(c), "פרוייקט נמחק בהצלחה",
                "שגיאה במחיקת פרוייקט");
}

ProjectResult ClearProjects(const std::string& displayType) {
    auto& zk = zk::ZKS();
    return Sent(IsLcd(displayType) ? zk.zkClearWorkCodes() : zk.zkClearWorkCodesTft(), "כל הפרוייקטים נמחקו מהשעון",
                "שגיאה במחיקת פרוייקטים");
}

}  // namespace varnel

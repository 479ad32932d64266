#include "people/employees.h"

#include "app/app_folder.h"
#include "app/operator.h"
#include "sdk/session.h"
#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_error_words.h"
#include "sdk/zk/zk_name_encoding.h"
#include "sdk/zk/zk_protocol.h"
#include "sdk/zk/zk_user_records.h"
#include "terminals/terminal_db.h"

namespace varnel {

namespace {

// The longest user number a terminal takes (the public record's 9 bytes).
constexpr size_t kMaxNumberDigits = 9;

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

const std::vector<std::string>& EmployeeHeaders() {
    static const std::vector<std::string> headers = {"מספר עובד", "שם העובד", "סיסמה", "הרשאה",
                                                     "מספר כרטיס", "פעיל", "ID"};
    return headers;
}

const std::vector<double>& EmployeeWidths() {
    static const std::vector<double> widths = {0.15, 0.20, 0.07, 0.09, 0.12, 0.07, 0.07};
    return widths;
}

std::string EmployeeCell(const EmployeeRow& row, int column) {
    switch (column) {
        case 0: return row.number;
        case 1: return row.name;
        case 2: return row.password.empty() ? std::string() : std::string(kPasswordMask);
        case 3: return row.privilege;
        case 4: return row.card;
        case 5: return row.enabled;
        case 6: return row.id;
        default: return {};
    }
}

int32_t PrivilegeValue(const std::string& text) { return text == kPrivilegeManager ? 3 : 0; }

std::string PrivilegeText(int32_t value) {
    if (value == 0) return kPrivilegeUser;
    if (value == 3) return kPrivilegeManager;
    return {};
}

std::optional<std::vector<EmployeeRow>> ReadEmployeeTable(std::string& error) {
    // The one way the program opens the tables: the server when one is set,
    // else DB.sqlite with a bounded wait for another program's lock; tables
    // created when missing.
    try {
        auto db = OpenTerminalDatabase();
        std::vector<EmployeeRow> rows;
        const std::string sql = std::string("SELECT ID") + "     , name" + "     , password" + "     , privilege" +
                                "     , cardnumber" + "     , enabled" + "  FROM tblEmp " + " ORDER BY ID";
        for (const auto& row : db->Query(sql)) {
            EmployeeRow r;
            r.number = db::AsText(row[0]);
            r.name = db::AsText(row[1]);
            r.password = db::AsText(row[2]);
            r.privilege = db::AsText(row[3]);
            r.card = db::AsText(row[4]);
            r.enabled = db::AsText(row[5]);
            rows.push_back(std::move(r));
        }
        return rows;
    } catch (const db::DbError& e) {
        error = TerminalDatabaseName() + ": " + e.what();
        return std::nullopt;
    }
}

DownloadedEmployees DownloadEmployees() {
    DownloadedEmployees out;
    auto& zk = zk::ZKS();
    const int32_t m = Current().MachineNumber();
    if (!zk.zkReadAllUsers(m)) {
        // An empty terminal says so; a read that failed must not pass for one.
        int32_t code = 0;
        zk.zkLastError(code);
        out.info = code == 0 ? "לא קיימים עובדים בשעון" : "שגיאה בקריאת העובדים מהשעון: " + zk::ErrorWords(code);
        return out;
    }
    out.anyUsers = true;
    for (;;) {
        EmployeeRow r;
        std::string name, password;
        int32_t privilege = 0;
        bool enabled = false;
        // The text form for both kinds: an LCD number is an unsigned 32-bit
        // value, which the number form cannot carry above 2,147,483,647.
        if (!zk.zkNextUserText(m, r.number, name, password, privilege, enabled)) break;
        const int64_t card = zk.zkUserCardNumber(0);
        r.name = name;
        r.password = password;
        r.privilege = PrivilegeText(privilege);
        r.card = card == 0 ? std::string() : std::to_string(card);
        r.enabled = enabled ? "כן" : "לא";
        r.privilegeValue = privilege;
        r.cardValue = card;
        r.enabledValue = enabled;
        out.rows.push_back(std::move(r));
    }
    int32_t count = 0;
    if (zk.zkGetDeviceStatus(m, 2, count)) out.info = "בשעון קיימים: " + std::to_string(count) + " עובדים";
    return out;
}

std::string CheckEmployee(const std::string& number, const std::string& card) {
    if (!AllDigits(number) || number.size() > kMaxNumberDigits || number.find_first_not_of('0') == std::string::npos)
        return "מספר עובד חייב להיות מספר חיובי של עד 9 ספרות";
    uint32_t v = 0;
    if (!card.empty() && !zk::ParseCard(card, v)) return "מספר כרטיס חייב להיות מספר של עד 10 ספרות (עד 4294967295)";
    return {};
}

int EmployeeNameMaxLength() {
    return static_cast<int>(zk::NameFieldBytes(Current().displayType != "LCD"));
}

bool SaveEmployee(const std::string& number, const std::string& name, const std::string& password,
                  const std::string& privilegeText, const std::string& card) {
    auto& zk = zk::ZKS();
    const int32_t m = Current().MachineNumber();
    // A name the terminal cannot hold whole is refused before anything is
    // sent, naming the limit: a terminal would cut it or refuse it mutely.
    const bool tft = zk.zkIsTftDevice(m);
    if (const std::string why = zk::NameRefusal(name, zk::ReadNameEncoding(), tft); !why.empty()) {
        TheOperator().Message({why});
        zk.SetError(zk::err::kInvalidArgument);
        return false;
    }
    if (!zk.zkSetCardForNextUser(card)) return false;
    const int32_t privilege = PrivilegeValue(privilegeText);
    if (tft) return zk.zkSetUserInfoText(m, number, name, password, privilege, true);
    int32_t n = 0;
    if (!zk::ParseInt32(number, n)) return false;
    return zk.zkSetUserInfo(m, n, name, password, privilege, true);
}

bool DeleteEmployee(const std::string& number) {
    auto& zk = zk::ZKS();
    const CurrentTerminal& c = Current();
    const int32_t m = c.MachineNumber();
    if (c.displayType == "TFT") return zk.zkDeleteUserText(m, number, 12);
    if (c.displayType == "LCD") {
        int32_t n = 0;
        if (!zk::ParseInt32(number, n)) return false;
        return zk.zkDeleteUser(m, n, m, 12);
    }
    return false;
}

}  // namespace varnel

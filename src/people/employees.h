#pragma once
// The employees of the employee window and of `varnel-cli users`/`employees`:
// the table tblEmp, the users stored on the current ZK terminal, and saving
// or deleting one of them there.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varnel {

inline constexpr const char* kPrivilegeUser = "משתמש";
inline constexpr const char* kPrivilegeManager = "מנהל";
// What the password column shows for a password that is set.
inline constexpr const char* kPasswordMask = "****";

// One row of the employee list. The password is kept with the row (an
// update that does not touch it sends it again) but never shown.
struct EmployeeRow {
    std::string number;     // column 1
    std::string name;       // column 2
    std::string password;   // column 3, shown masked
    std::string privilege;  // column 4: "משתמש", "מנהל", empty, or as stored
    std::string card;       // column 5: empty for none
    std::string enabled;    // column 6: "כן", "לא", or as stored
    std::string id;         // column 7: empty
    // As the terminal gave them (rows downloaded from a terminal only).
    int32_t privilegeValue = 0;
    int64_t cardValue = 0;
    bool enabledValue = true;
};

// The list's seven headers and width shares.
const std::vector<std::string>& EmployeeHeaders();
const std::vector<double>& EmployeeWidths();
// The text a list cell shows (the password column masked).
std::string EmployeeCell(const EmployeeRow& row, int column);

// "משתמש" -> 0, "מנהל" -> 3, anything else 0; and back (empty for others).
int32_t PrivilegeValue(const std::string& text);
std::string PrivilegeText(int32_t value);

// tblEmp of DB.sqlite in ID order; nullopt with `error` when it cannot be read.
std::optional<std::vector<EmployeeRow>> ReadEmployeeTable(std::string& error);

// Reads the users of the current terminal on the program's ZK control, which
// TRconnect has connected. `info` gets the text lblinfo shows; `anyUsers` is
// false when the terminal holds none or the list could not be read (the
// info then says which).
struct DownloadedEmployees {
    std::vector<EmployeeRow> rows;
    bool anyUsers = false;
    std::string info;
};
DownloadedEmployees DownloadEmployees();

// Checks an employee before anything is sent: the number digits only, 1-9
// of them (the terminals' longest user number) and, on a terminal with
// numeric user numbers, within 32 bits; the card digits, 32-bit unsigned.
// The message to show, or empty when it is fine.
std::string CheckEmployee(const std::string& number, const std::string& card);

// Saves an employee on the current terminal (zkSetCardForNextUser, then
// zkSetUserInfoText or zkSetUserInfo as zkIsTftDevice says). The employee is
// always saved enabled.
// The most characters an employee name field takes for the current
// terminal: the bytes of its record's name field (23 on TFT, 8 on LCD),
// which is every letter in windows-1255 and a Latin one in UTF-8; a Hebrew
// name in UTF-8 fits half as many, which the save says by name.
int EmployeeNameMaxLength();
bool SaveEmployee(const std::string& number, const std::string& name, const std::string& password,
                  const std::string& privilegeText, const std::string& card);

// Deletes an employee by the display type TRconnect recorded ("TFT" text
// form, "LCD" number form, anything else: no call, failure).
bool DeleteEmployee(const std::string& number);

}  // namespace varnel

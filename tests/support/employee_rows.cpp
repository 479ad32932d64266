#include "support/employee_rows.h"

#include <stdexcept>

#include "terminals/terminal_db.h"

namespace varnel::test {

void AddEmployeeRow(const std::string& appFolder, const EmployeeSpec& e) {
    try {
        OpenTerminalDatabase(appFolder + kTerminalDbName)
            ->Exec("INSERT INTO tblEmp (ID, name, password, privilege, cardnumber, enabled) VALUES (?, ?, ?, ?, ?, ?)",
                   {int64_t{e.id}, e.name, e.password, e.privilege, e.card, e.enabled});
    } catch (const std::exception& ex) {
        throw std::runtime_error(std::string("cannot add employee row: ") + ex.what());
    }
}

}  // namespace varnel::test

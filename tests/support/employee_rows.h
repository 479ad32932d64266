#pragma once
// Writes rows of tblEmp into an application folder's DB.sqlite (or the
// server VARNEL_DATABASE_URL names).
#include <string>

namespace varnel::test {

struct EmployeeSpec {
    int id = 1;
    std::string name, password, privilege, card, enabled;
};

void AddEmployeeRow(const std::string& appFolder, const EmployeeSpec& e);

}  // namespace varnel::test

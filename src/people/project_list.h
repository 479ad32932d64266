#pragma once
#include <array>
#include <string>

namespace varnel {

// Project table: texts for work codes 0..999; "0" means no project defined.
using ProjectTable = std::array<std::string, 1000>;
ProjectTable& Projects();

// Loads Projects.ini from the application folder into Projects() when
// Cfg().Projects is 2; its program-ending failures throw ProgramEnd after
// their message.
void CheckForProjectsINI();

}  // namespace varnel

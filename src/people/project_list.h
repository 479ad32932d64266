#pragma once
#include <array>
#include <istream>
#include <string>

namespace varnel {

// Project table: texts for work codes 0..999; "0" means no project defined.
using ProjectTable = std::array<std::string, 1000>;
ProjectTable& Projects();

// Loads Projects.ini from the application folder into Projects() when
// Cfg().Projects is 2; its program-ending failures throw ProgramEnd after
// their message.
void CheckForProjectsINI();

// The line-by-line loading of an open Projects.ini into Projects(): resets
// every entry to "0", then stores "code,text" lines. A line without a comma
// shows the structure message and throws ProgramEnd; any other bad line ends
// the loading quietly with the entries stored so far.
void LoadProjectList(std::istream& in);

}  // namespace varnel

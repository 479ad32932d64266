#pragma once
#include <string>

namespace varnel {

// The application folder, always ending with "/": $VARNEL_HOME when set,
// else the folder of the running executable.
std::string AppFolder();

// The folder of the running executable, ending with "/". Files installed
// with the program live there, whatever VARNEL_HOME says.
std::string ExecutableFolder();

// A path as the program uses it for `FileName`-like values: a name without
// any "/" or "\" is placed in the application folder; anything else stands.
std::string PlaceInAppFolder(const std::string& name);

}  // namespace varnel

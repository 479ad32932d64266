#pragma once
#include <string>

namespace varnel {

// How the application folder is chosen, for every program's --help.
#define VARNEL_APP_FOLDER_RULE                                                   \
    "The application folder is $VARNEL_HOME when it is set. Otherwise it is\n"   \
    "the folder of the program itself, as in a build tree or a copied program,\n" \
    "unless that folder cannot be written or is a folder of installed programs\n" \
    "(/usr/bin, /usr/local/bin, /bin); then it is the user's own data folder\n"   \
    "$XDG_DATA_HOME/varnel, or ~/.local/share/varnel when XDG_DATA_HOME is not\n"  \
    "set, created on first use.\n"

// The application folder, always ending with "/": $VARNEL_HOME when set,
// else the folder of the running executable when that suits (see
// ChooseAppFolder), else the user's data folder, created when missing.
std::string AppFolder();

// The folder of the running executable, ending with "/". Files installed
// with the program live there, whatever VARNEL_HOME says.
std::string ExecutableFolder();

// A path as the program uses it for `FileName`-like values: a name without
// any "/" or "\" is placed in the application folder; anything else stands.
std::string PlaceInAppFolder(const std::string& name);

// What the choice of the application folder depends on.
struct AppFolderFacts {
    std::string varnelHome;     // $VARNEL_HOME ("" when unset)
    std::string exeFolder;      // ending with "/"
    bool exeFolderWritable = false;
    std::string xdgDataHome;    // $XDG_DATA_HOME ("" when unset)
    std::string home;           // $HOME, else the user's entry in the password file
};

// The rule VARNEL_APP_FOLDER_RULE describes, ending with "/". "" when the
// user's data folder is needed and there is no home to put it in.
std::string ChooseAppFolder(const AppFolderFacts& facts);

// True for the folders installed programs live in, where no program's data
// belongs even when the user (root) could write there.
bool IsInstalledProgramFolder(const std::string& folder);

}  // namespace varnel

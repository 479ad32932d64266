#include "app/app_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace varnel {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    // A scheduler may start the program without HOME.
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// mkdir -p with 0700 for what it creates: the data of one user. Errors
// show later, when the first file in the folder cannot be opened.
void CreateFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return;
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

}  // namespace

std::string ExecutableFolder() {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "./";
    std::string exe(buf.data(), static_cast<size_t>(n));
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

bool IsInstalledProgramFolder(const std::string& folder) {
    const std::string f = WithSlash(folder);
    for (const char* system : {"/usr/bin/", "/usr/local/bin/", "/bin/", VARNEL_INSTALL_BINDIR "/"})
        if (f == system) return true;
    return false;
}

std::string ChooseAppFolder(const AppFolderFacts& facts) {
    if (!facts.varnelHome.empty()) return WithSlash(facts.varnelHome);
    if (facts.exeFolderWritable && !IsInstalledProgramFolder(facts.exeFolder)) return WithSlash(facts.exeFolder);
    // XDG base directories: a relative XDG_DATA_HOME is invalid and ignored.
    if (!facts.xdgDataHome.empty() && facts.xdgDataHome.front() == '/')
        return WithSlash(facts.xdgDataHome) + "varnel/";
    if (facts.home.empty()) return {};
    return WithSlash(facts.home) + ".local/share/varnel/";
}

std::string AppFolder() {
    AppFolderFacts facts;
    facts.varnelHome = Env("VARNEL_HOME");
    if (!facts.varnelHome.empty()) return WithSlash(facts.varnelHome);
    facts.exeFolder = ExecutableFolder();
    facts.exeFolderWritable = ::access(facts.exeFolder.c_str(), W_OK) == 0;
    if (facts.exeFolderWritable && !IsInstalledProgramFolder(facts.exeFolder)) return facts.exeFolder;
    facts.xdgDataHome = Env("XDG_DATA_HOME");
    facts.home = HomeFolder();
    std::string folder = ChooseAppFolder(facts);
    // No home at all: the current folder is all that is left.
    if (folder.empty()) return "./";
    CreateFolder(folder);
    return folder;
}

std::string PlaceInAppFolder(const std::string& name) {
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return name;
    return AppFolder() + name;
}

}  // namespace varnel

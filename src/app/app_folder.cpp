#include "app/app_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace varnel {

std::string ExecutableFolder() {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "./";
    std::string exe(buf.data(), static_cast<size_t>(n));
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

std::string AppFolder() {
    std::string folder;
    if (const char* home = std::getenv("VARNEL_HOME"); home && *home) {
        folder = home;
    } else {
        folder = ExecutableFolder();
    }
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string PlaceInAppFolder(const std::string& name) {
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return name;
    return AppFolder() + name;
}

}  // namespace varnel

#include "app/private_files.h"

#include <sys/stat.h>

namespace varnel {

void KeepModeForReplacing(int fd, const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
}

}  // namespace varnel

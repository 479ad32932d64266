#include "jobs/startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/app_folder.h"
#include "app/config.h"
#include "app/errors.h"
#include "app/operator.h"
#include "people/project_list.h"

namespace varnel {

void RunStartupSteps() {
    const std::string folder = AppFolder();
    if (::chdir(folder.c_str()) != 0) {
        // Every relative file of the program lives there; without it nothing works.
        const std::string text = "Cannot use the application folder " + folder + ": " + std::strerror(errno);
        TheOperator().Message(MessageBoxSpec{text});
        throw ProgramEnd(text);
    }
    SetConfigPath(folder + "config.ini");
    CheckForINI();
    ReadConfig();
    CheckForProjectsINI();
    Cfg().FileName = PlaceInAppFolder(Cfg().FileName);
}

}  // namespace varnel

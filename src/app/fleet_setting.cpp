#include "app/fleet_setting.h"

#include <string>

#include "app/app_folder.h"
#include "app/config.h"
#include "app/ini_file.h"

namespace varnel {

int TerminalsAtOnce() {
    cInifile ini;
    ini.Path(PlaceInAppFolder(ConfigPath().empty() ? std::string("config.ini") : ConfigPath()));
    ini.Section("Config");
    ini.key("TerminalsAtOnce");
    ini.Default("");
    const std::string text = ini.Value();
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        return kDefaultTerminalsAtOnce;
    const int n = std::stoi(text);
    return n >= 1 && n <= kMaxTerminalsAtOnce ? n : kDefaultTerminalsAtOnce;
}

}  // namespace varnel

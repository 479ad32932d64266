#include "sdk/suprema/sdk_setting.h"

#include "app/ini_file.h"

namespace varnel::suprema {

std::string ConfiguredSupremaLibrary(const std::string& iniPath) {
    // Through the program's INI reader, so the key reads like every other
    // setting of config.ini.
    cInifile ini;
    ini.Path(iniPath);
    ini.Section("Config");
    ini.key("SupremaSdk");
    ini.Default("");
    return ini.Value();
}

}  // namespace varnel::suprema

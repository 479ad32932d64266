#include "sdk/zk/zk_settings.h"

#include <string>

#include "app/app_folder.h"
#include "app/config.h"
#include "app/ini_file.h"
#include "sdk/zk/zk_protocol.h"

namespace varnel::zk {

namespace {

void ReadKey(cInifile& ini, const char* key, int32_t& value) {
    ini.key(key);
    int32_t v = 0;
    if (ParseInt32(ini.Value(), v) && v >= 1 && v <= 600000) value = v;
}

}  // namespace

void ReadTimeoutSettings(int32_t& connectMs, int32_t& replyMs) {
    cInifile ini;
    // Start-up sets a full path; before that the bare name means the
    // application folder's file.
    ini.Path(PlaceInAppFolder(ConfigPath().empty() ? std::string("config.ini") : ConfigPath()));
    ini.Section("Config");
    ini.Default("");
    ReadKey(ini, "ZkConnectTimeoutMs", connectMs);
    ReadKey(ini, "ZkReplyTimeoutMs", replyMs);
}

}  // namespace varnel::zk

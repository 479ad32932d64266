#include "maintenance/version_info.h"

#include "sdk/zk/zk_client.h"

namespace varnel {

namespace {

// "01" -> "1": the parts are shown as plain numbers.
std::string Plain(const std::string& part) {
    size_t i = 0;
    while (i + 1 < part.size() && part[i] == '0') ++i;
    return part.substr(i);
}

}  // namespace

std::string ProgramVersion() {
    const std::string v = VARNEL_VERSION;
    std::string parts[3] = {"0", "0", "0"};
    size_t from = 0;
    for (int i = 0; i < 3 && from <= v.size(); ++i) {
        const size_t dot = v.find('.', from);
        const std::string p = v.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        if (!p.empty()) parts[i] = Plain(p);
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    return parts[0] + "." + parts[1] + "." + parts[2];
}

std::string SdkVersionLine() {
    std::string text = "לא נמצא";
    zk::ZKS().zkGetSdkVersion(text);
    if (text.empty()) text = "לא נמצא";
    return "SDK Version = " + text;
}

}  // namespace varnel

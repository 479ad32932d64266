#include "jobs/push_commands.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "app/config.h"
#include "app/ini_file.h"
#include "terminals/push_store.h"

namespace varnel {

int PushCommandWaitSeconds() {
    cInifile ini;
    ini.Path(PlaceInAppFolder(ConfigPath().empty() ? std::string("config.ini") : ConfigPath()));
    ini.Section("Push");
    ini.key("CommandWaitSeconds");
    ini.Default("");
    const std::string text = ini.Value();
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return 60;
    const int v = std::stoi(text);
    return v < 1 || v > 3600 ? 60 : v;
}

PushCommandOutcome RunPushCommand(const std::string& serial, const std::string& terminalName,
                                  const std::string& command, int waitSeconds) {
    PushCommandOutcome out;
    push::PushStore store(AppFolder());
    const int64_t id = store.Queue(serial, command, static_cast<int64_t>(std::time(nullptr)));
    WriteLog("Push terminal '" + terminalName + "': command " + std::to_string(id) + " queued (" +
             command.substr(0, command.find('\t')) + ")");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        const auto c = store.Command(id);
        if (c && c->state == push::CommandState::kDone) {
            out.answered = true;
            out.returnCode = c->returnCode;
            out.detail = c->detail;
            if (c->returnCode != 0)
                out.why = "terminal '" + terminalName + "' answered command " + std::to_string(id) + " with " +
                          std::to_string(c->returnCode);
            return out;
        }
        if (std::chrono::steady_clock::now() >= end) {
            const bool sent = c && c->state == push::CommandState::kSent;
            out.why = "terminal '" + terminalName + "' " +
                      (sent ? std::string("took command ") + std::to_string(id) + " but sent no result"
                            : std::string("did not poll for command ") + std::to_string(id)) +
                      " within " + std::to_string(waitSeconds) + " s" +
                      (sent ? "" : "; it stays queued for its next poll (is varnel-cli serve running?)");
            return out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

}  // namespace varnel

#pragma once
// Commands for a push terminal from varnel-cli (and later the windows): the
// command goes into the queue the receiver empties when the terminal polls,
// and the caller waits, bounded, for the result the terminal sends back.
#include <string>

namespace varnel {

struct PushCommandOutcome {
    bool answered = false;  // the terminal sent a result within the wait
    int returnCode = 0;     // its Return= (0: done)
    std::string detail;     // lines after the result line (INFO's Key=Value)
    std::string why;        // when not answered or not done: what to tell the user
};

// Seconds to wait for a result: [Push] CommandWaitSeconds (1-3600), else 60.
int PushCommandWaitSeconds();

// Queues `command` for the push terminal `serial` of the application folder
// and waits up to `waitSeconds` for its result. A command not answered in
// time stays queued: the terminal carries it out when it next polls.
PushCommandOutcome RunPushCommand(const std::string& serial, const std::string& terminalName,
                                  const std::string& command, int waitSeconds);

}  // namespace varnel

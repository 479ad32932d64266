#pragma once
// varnel-cli serve: the push receiver for one application folder, from
// start-up to SIGTERM.
#include <string>

namespace varnel {

// `listen`: "ADDR:PORT" from the command line, empty for [Push] Listen of
// config.ini (default 127.0.0.1:8081: loopback until an administrator opens
// it). Prints "listening ADDR:PORT" on stdout once it accepts requests and
// serves until SIGTERM or SIGINT. Returns the exit status: 0 after a stop
// asked for, 1 when it could not start (another receiver serves the folder,
// the address is taken, the database cannot be opened), 2 for a listen text
// that is no address.
int RunPushService(const std::string& listen);

}  // namespace varnel

#pragma once
// A few words for each zkLastError code, for the lines that say why a
// terminal operation failed.
#include <cstdint>
#include <string>

namespace varnel::zk {

// "refused by the terminal", "no answer in time", ...; the code in
// decimal for one we do not know.
std::string ZkErrorText(int32_t code);

// The last error of the program's ZK control, as text.
std::string LastZkErrorText();

}  // namespace varnel::zk

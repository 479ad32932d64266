#pragma once
// zkLastError codes in words, for the lines that tell why something failed.
#include <cstdint>
#include <string>

namespace varnel::zk {

// Hebrew words for a code of docs/zk-protocol.md §8, with the code itself.
std::string ErrorWords(int32_t code);

}  // namespace varnel::zk

#pragma once
// Checks on the texts our option writes carry (docs/zk-protocol.md §6, §11):
// nothing that could end the option, start another one or cut the packet.
#include <string>

namespace varnel::zk {

// No NUL, no control character, no "=", at most `limit` bytes; any other
// byte (UTF-8 text included) passes.
bool SafeOptionText(const std::string& text, size_t limit);

// Exactly `n` ASCII digits.
bool AllDigits(const std::string& text, size_t n);

}  // namespace varnel::zk

#pragma once
// How employee names travel in a ZK user record ([Config] NameEncoding of
// config.ini): UTF-8, or windows-1255, the single-byte Hebrew code page that
// terminals sold for Hebrew are commonly set to. The name field holds 23
// bytes on a TFT terminal and 8 on an LCD one: in UTF-8 a Hebrew letter
// takes two of them, in windows-1255 one.
#include <cstddef>
#include <optional>
#include <string>

namespace varnel::zk {

enum class NameEncoding { kUtf8, kWindows1255 };

// [Config] NameEncoding: "windows-1255" (also "cp1255", any case) or
// "UTF-8", the default (a missing or unknown value).
NameEncoding ReadNameEncoding();

// The bytes the terminal stores for `utf8`; nullopt when a letter has no
// place in the code page (windows-1255 holds ASCII, Hebrew letters and
// points, the shekel sign and the direction marks).
std::optional<std::string> EncodeName(const std::string& utf8, NameEncoding encoding);
// The name a terminal holds, as UTF-8; bytes that are no letter of the code
// page (or no UTF-8) show as U+FFFD.
std::string DecodeName(const std::string& bytes, NameEncoding encoding);

// Bytes of the name field: 23 (TFT, one stays NUL) or 8 (LCD).
size_t NameFieldBytes(bool tft);

// Why `utf8` cannot be a terminal's employee name, in the program's words
// (a control character, a letter the code page lacks, or more letters than
// the field holds, naming the limit in letters); empty when it can.
std::string NameRefusal(const std::string& utf8, NameEncoding encoding, bool tft);

// The most letters of any kind a name can take (the employee and enrollment
// windows limit their field to it): Hebrew letters in UTF-8, any in
// windows-1255.
size_t NameLetterLimit(NameEncoding encoding, bool tft);

}  // namespace varnel::zk

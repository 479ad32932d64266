#pragma once
// What the About window shows: the program's version from the build and the
// ZK client's version text.
#include <string>

namespace varnel {

// "major.minor.revision", each a plain decimal number (1.0.25).
std::string ProgramVersion();

// "SDK Version = " followed by the ZK client's version text, or by "לא נמצא"
// when it gives none.
std::string SdkVersionLine();

inline constexpr const char* kAboutMaker = "Dravona";
inline constexpr const char* kAboutProduct = "תקשורת שעוני נוכחות";

}  // namespace varnel

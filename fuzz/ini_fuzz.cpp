// Feeds arbitrary bytes to the INI reader as a settings file, then checks
// that reading never gives more than the buffer allows and that a value
// written under a plain name reads back as written.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/ini_file.h"

using namespace varnel;

namespace {

const std::string& Path() {
    static const std::string path = "/tmp/varnel-ini-fuzz-" + std::to_string(::getpid()) + ".ini";
    return path;
}

void Put(const std::string& bytes) {
    std::ofstream out(Path(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

size_t Chars(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

bool Plain(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "ini_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Put(text);

    // The configuration as start-up reads it.
    SetConfigPath(Path());
    CheckForINI();
    ReadConfig();
    if (Chars(Cfg().FileFormat) > 254 || Chars(Cfg().FileName) > 254) Fail("value longer than 254 characters");

    cInifile ini;
    ini.Path(Path());
    std::vector<std::string> sections;
    int32_t count = 0;
    ini.EnumerateAllSections(sections, count);
    if (sections.size() != static_cast<size_t>(count) + 1) Fail("section count");
    for (size_t i = 1; i < sections.size() && i < 8; ++i) {
        ini.Section(sections[i]);
        std::vector<std::string> keys;
        ini.EnumerateCurrentSection(keys, count);
        for (size_t k = 1; k < keys.size() && k < 8; ++k) {
            ini.key(keys[k]);
            ini.Default("");
            if (Chars(ini.Value()) > 254) Fail("value longer than 254 characters");
        }
    }

    // A write under plain names reads back as written (blanks trimmed, cut at 254).
    const size_t split = text.find('\n');
    if (split != std::string::npos) {
        std::string name = text.substr(0, split);
        std::string value = text.substr(split + 1, 300);
        if (Plain(name) && value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) {
            ini.Section(name);
            ini.key(name);
            std::string v = value;
            ini.Value(v);
            if (ini.Success()) {
                size_t b = v.find_first_not_of(" \t");
                size_t e = v.find_last_not_of(" \t");
                std::string trimmed = b == std::string::npos ? "" : v.substr(b, e - b + 1);
                ini.Default("\x01missing");
                std::string back = ini.Value();
                if (Chars(trimmed) <= 254 && back != trimmed) Fail("value did not read back");
            }
        }
    }
    std::remove(Path().c_str());
    return 0;
}

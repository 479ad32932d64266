#include "sdk/zk/zk_name_encoding.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "app/config.h"

namespace varnel::zk {

namespace {

// The upper half of windows-1255 that carries letters a name may hold: the
// Hebrew points (0xC0-0xC8, 0xCB-0xD2), letters (0xE0-0xFA), the shekel sign
// and the direction marks. 0 where the code page has no such character.
uint32_t UpperHalf(unsigned char b) {
    if (b >= 0xE0 && b <= 0xFA) return 0x05D0 + (b - 0xE0);  // alef .. tav
    if (b >= 0xC0 && b <= 0xC9) return 0x05B0 + (b - 0xC0);  // sheva .. holam
    if (b >= 0xCB && b <= 0xD2) return 0x05BB + (b - 0xCB);  // qubuts .. sin dot
    if (b == 0x80) return 0x20AC;                            // euro sign
    if (b == 0xA4) return 0x20AA;                            // new shekel sign
    if (b == 0xFD) return 0x200E;                            // left-to-right mark
    if (b == 0xFE) return 0x200F;                            // right-to-left mark
    return 0;
}

// Code points of a UTF-8 text; nullopt when it is no UTF-8.
std::optional<std::vector<uint32_t>> CodePoints(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0) extra = 1;
            else if ((c & 0xF0) == 0xE0) extra = 2;
            else if ((c & 0xF8) == 0xF0) extra = 3;
            else return std::nullopt;
            if (i + extra >= s.size()) return std::nullopt;
        }
        uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return std::nullopt;
            cp = cp << 6 | (d & 0x3F);
        }
        static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

NameEncoding ReadNameEncoding() {
    const std::string v = Lower(ConfigSetting("NameEncoding", "UTF-8"));
    return v == "windows-1255" || v == "cp1255" ? NameEncoding::kWindows1255 : NameEncoding::kUtf8;
}

std::optional<std::string> EncodeName(const std::string& utf8, NameEncoding encoding) {
    const auto points = CodePoints(utf8);
    if (!points) return std::nullopt;
    if (encoding == NameEncoding::kUtf8) return utf8;
    std::string out;
    for (uint32_t cp : *points) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        int found = -1;
        for (int b = 0x80; b <= 0xFF && found < 0; ++b)
            if (UpperHalf(static_cast<unsigned char>(b)) == cp) found = b;
        if (found < 0) return std::nullopt;
        out += static_cast<char>(found);
    }
    return out;
}

std::string DecodeName(const std::string& bytes, NameEncoding encoding) {
    if (encoding == NameEncoding::kUtf8) {
        if (CodePoints(bytes)) return bytes;
        // A name written in another code page: shown, not passed on broken.
        std::string out;
        for (unsigned char c : bytes) PutUtf8(out, c < 0x80 ? c : 0xFFFD);
        return out;
    }
    std::string out;
    for (unsigned char c : bytes) {
        const uint32_t cp = c < 0x80 ? c : UpperHalf(c);
        PutUtf8(out, cp == 0 ? 0xFFFD : cp);
    }
    return out;
}

size_t NameFieldBytes(bool tft) { return tft ? 23 : 8; }

size_t NameLetterLimit(NameEncoding encoding, bool tft) {
    return encoding == NameEncoding::kUtf8 ? NameFieldBytes(tft) / 2 : NameFieldBytes(tft);
}

std::string NameRefusal(const std::string& utf8, NameEncoding encoding, bool tft) {
    const auto points = CodePoints(utf8);
    if (!points) return "שם העובד אינו טקסט תקין";
    for (uint32_t cp : *points)
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return "שם העובד אינו יכול להכיל תווי בקרה";
    const auto bytes = EncodeName(utf8, encoding);
    if (!bytes) return "שם העובד מכיל אות שאין לה מקום בקידוד השמות של השעון (windows-1255)";
    const size_t field = NameFieldBytes(tft);
    if (bytes->size() <= field) return {};
    if (encoding == NameEncoding::kWindows1255)
        return "שם העובד ארוך מדי: השעון שומר עד " + std::to_string(field) + " אותיות";
    return "שם העובד ארוך מדי: השעון שומר עד " + std::to_string(field / 2) + " אותיות בעברית (או " +
           std::to_string(field) + " אותיות לועזיות)";
}

}  // namespace varnel::zk

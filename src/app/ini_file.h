#pragma once
// The INI reader the configuration goes through. It gives the results of the
// Windows private-profile functions the settings file was written for:
// section and key names match without regard to case, lines starting with
// ";" are comments, values are the text after "=" without surrounding blanks,
// a missing file, section or key gives the default, and values are read with
// a 255-character buffer (so at most 254 characters come back). Backslashes
// are plain characters. Files are bytes; nothing is converted.
#include <cstdint>
#include <string>
#include <vector>

namespace varnel {

class cInifile {
public:
    // Result of the last write or delete (0 = failure).
    int32_t LastReturnCode() const { return lastReturnCode_; }
    bool Success() const { return lastReturnCode_ != 0; }

    void Default(const std::string& sDefault) { default_ = sDefault; }
    const std::string& Default() const { return default_; }
    void Path(const std::string& sPath) { path_ = sPath; }
    const std::string& Path() const { return path_; }
    void key(const std::string& sKey) { key_ = sKey; }
    const std::string& key() const { return key_; }
    void Section(const std::string& sSection) { section_ = sSection; }
    const std::string& Section() const { return section_; }

    // Section/key of the file, or the default when the key is absent.
    std::string Value() const;
    // Removes every NUL from sValue (the caller's text changes), then writes
    // key = sValue into the section, creating file and section when missing.
    void Value(std::string& sValue);
    void DeleteKey();
    void DeleteSection();

    // All key names of the section, each followed by a NUL (8192-char buffer).
    std::string INISection() const;
    // Writes the section with no key name, which removes the section.
    void INISection(const std::string& sSection);
    // All section names of the file, each followed by a NUL (8192-char buffer).
    std::string Sections() const;

    // Splits INISection() / Sections() into `items`, which is emptied first.
    // Index 0 is left empty so the first name is items[1]; `count` is the
    // number of names. EnumerateAllSections skips empty names.
    void EnumerateCurrentSection(std::vector<std::string>& items, int32_t& count) const;
    void EnumerateAllSections(std::vector<std::string>& items, int32_t& count) const;

    // sString as a decimal whole number (surrounding blanks allowed), or
    // lDefault when it is not one or does not fit in 32 bits.
    static int32_t CLngDefault(const std::string& sString, int32_t lDefault = 0);

private:
    int32_t lastReturnCode_ = 0;
    std::string path_;
    std::string key_;
    std::string section_;
    std::string default_;
};

}  // namespace varnel

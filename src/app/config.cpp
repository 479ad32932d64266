#include "app/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "app/errors.h"
#include "app/ini_file.h"
#include "app/operator.h"
#include "app/private_files.h"

namespace varnel {

namespace {

std::string g_configPath = "config.ini";

// Written byte for byte when config.ini is missing. Its FileFormat (SORIN)
// differs on purpose from the built-in default (KORVAN) a file without the
// key gets.
constexpr std::string_view kDefaultConfigText =
    ";Dravona\r\n"
    "; TA configuration\r\n"
    "[Config]\r\n"
    ";Path to remote control software\r\n"
    "Software=vnc\\winvnc.exe\r\n"
    ";Save records file format: KORVAN(commdcm.dat),BELTA(belta.dat),SORIN(j.dat),NEXAL6,NEXAL10,PELMAR\r\n"
    "FileFormat=SORIN\r\n"
    "FileName=Records.dat\r\n"
    "UserIDLen=5\r\n"
    "DefaultProfile=1\r\n"
    "\r\n"
    "[1]\r\n"
    "\r\n"
    ";----------------------------------\r\n";


// Reads an integer key; a value that is no 16-bit whole number (an empty one
// included) leaves the default and is noted once in the activity log.
int16_t ReadInt16(cInifile& ini, const char* key, int16_t fallback) {
    ini.key(key);
    ini.Default(std::to_string(fallback));
    const std::string text = ini.Value();
    int16_t v = fallback;
    if (ParseInt16(text, v)) return v;
    try {
        WriteLog("config.ini: " + std::string(key) + "=" + text +
                 " is not a whole number from -32768 to 32767; using " + std::to_string(fallback));
    } catch (const std::exception&) {
        // The note is a courtesy; a log that cannot be written must not stop start-up.
    }
    return fallback;
}

std::string ReadText(cInifile& ini, const char* key, const char* fallback) {
    ini.key(key);
    ini.Default(fallback);
    return ini.Value();
}

// A config.ini that is there but cannot be read must not pass for a missing
// one: its defaults would write the wrong format into the records file.
void RequireReadable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int error = 0;
    if (fd < 0) {
        if (errno == ENOENT) return;  // missing: the defaults apply
        error = errno;
    } else {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            break;
        }
        ::close(fd);
    }
    if (error == 0) return;
    const std::string text = "config.ini cannot be read: " + path + ": " + std::strerror(error) +
                             ". Fix its permissions or restore it; nothing was done.";
    TheOperator().Message(MessageBoxSpec{text});
    throw ProgramEnd(text);
}

}  // namespace

bool ParseInt16(std::string_view s, int16_t& out) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return false;
    }
    if (s.empty()) return false;
    int16_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    out = v;
    return true;
}

Config& Cfg() {
    static Config config;
    return config;
}

void SetConfigPath(const std::string& path) { g_configPath = path; }
const std::string& ConfigPath() { return g_configPath; }

std::string_view DefaultConfigText() { return kDefaultConfigText; }

namespace {

bool WriteDefaultText(int fd) {
    const char* p = kDefaultConfigText.data();
    size_t left = kDefaultConfigText.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

void CheckForINI() {
    struct stat st {};
    if (::stat(g_configPath.c_str(), &st) == 0 || errno != ENOENT) return;
    // The default text goes into a file of this process's own first and is
    // then linked under the real name: a second program starting at the same
    // moment reads either no file or the whole one, never half of it, and a
    // file that appeared meanwhile is never overwritten (link fails).
    // Creation errors are not reported; the defaults apply.
    const std::string partial = g_configPath + "." + std::to_string(::getpid()) + ".new";
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return;
    const bool written = WriteDefaultText(fd);
    ::close(fd);
    const int linked = written ? ::link(partial.c_str(), g_configPath.c_str()) : -1;
    const int linkErrno = errno;
    ::unlink(partial.c_str());
    if (!written || linked == 0 || linkErrno == EEXIST) return;
    // A file system without hard links: write in place, still never over a
    // file that appeared meanwhile (O_EXCL).
    fd = ::open(g_configPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return;
    WriteDefaultText(fd);
    ::close(fd);
}

void ReadConfig() {
    RequireReadable(g_configPath);
    cInifile ini;
    ini.Path(g_configPath);
    ini.Section("Config");
    Config& c = Cfg();
    c.Software = ReadText(ini, "Software", "");
    c.FileFormat = ReadText(ini, "FileFormat", "KORVAN");
    c.FileName = ReadText(ini, "FileName", "Records.dat");
    c.UserIDLen = ReadInt16(ini, "UserIDLen", 5);
    c.Projects = ReadInt16(ini, "Projects", 0);
    c.CardPrefix = ReadText(ini, "CardPrefix", "");
    c.DefaultProfile = ReadText(ini, "DefaultProfile", "");
}

std::string ConfigSectionSetting(const std::string& section, const std::string& key, const std::string& fallback) {
    cInifile ini;
    // Start-up names a full path; before it, the bare name means the
    // application folder's file.
    ini.Path(PlaceInAppFolder(ConfigPath().empty() ? std::string("config.ini") : ConfigPath()));
    ini.Section(section);
    ini.key(key);
    ini.Default(fallback);
    return ini.Value();
}

std::string ConfigSetting(const std::string& key, const std::string& fallback) {
    return ConfigSectionSetting("Config", key, fallback);
}

long long ConfigWholeNumber(const std::string& key, long long min, long long max, long long fallback) {
    const std::string text = ConfigSetting(key);
    size_t i = 0, n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (n > i && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    if (i < n && text[i] == '+') ++i;
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + n, v);
    if (i == n || ec != std::errc() || end != text.data() + n || v < min || v > max) return fallback;
    return v;
}

}  // namespace varnel

// libFuzzer target: whatever a USB stick holds. The first input byte picks
// UserIDLen (-8..247), the rest is the terminal's file. Each input is cut
// into lines and records directly, then imported for real into a fresh
// application folder; afterwards nothing may exist outside that folder but
// the stick, and inside it only the files the import makes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/config.h"
#include "app/operator.h"
#include "records/usb_import.h"
#include "records/usb_lines.h"

namespace fs = std::filesystem;

namespace {

class QuietOperator : public varnel::Operator {
public:
    void StatusLine(const std::string&) override {}
    void Message(const varnel::MessageBoxSpec&) override {}
    bool AskYesNo(const varnel::MessageBoxSpec&) override { return false; }
    std::optional<std::string> Input(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseFile(const std::string&) override { return std::nullopt; }
};

[[noreturn]] void Broken(const std::string& what) {
    std::fprintf(stderr, "broken: %s\n", what.c_str());
    std::abort();
}

struct Folders {
    fs::path root, home, stick;
    Folders() {
        std::string tmpl = (fs::temp_directory_path() / "varnel-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) Broken("mkdtemp");
        root = tmpl;
        home = root / "home";
        stick = root / "stick";
        fs::create_directory(stick);
        ::setenv("VARNEL_HOME", home.c_str(), 1);
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Folders& TheFolders() {
    static Folders folders;
    return folders;
}

void CheckLines(const std::string& path, int userIdLen) {
    varnel::LineReader reader;
    if (!reader.Open(path)) Broken("cannot open the input");
    std::string_view line;
    bool overlong = false;
    while (reader.Next(line, overlong)) {
        if (line.find('\n') != std::string_view::npos) Broken("line holds a line feed");
        if (line.size() > varnel::kMaxUsbLine) Broken("line longer than the bound");
        if (overlong && line.size() != varnel::kMaxUsbLine) Broken("overlong line not cut");
        varnel::IsUsbRecordLine(line);
        if (auto stamp = varnel::LineStamp(line, userIdLen)) {
            if (stamp->size() > 5) Broken("stamp longer than 5");
            if (varnel::IsSafeStamp(*stamp)) {
                const fs::path name = fs::path("backup") / ("USB_" + std::string(*stamp) + ".txt");
                if (name.parent_path() != "backup" || name.filename().string().find('/') != std::string::npos)
                    Broken("safe stamp leaves the backup folder");
            }
        }
        if (auto r = varnel::CutUsbRecord(line, userIdLen)) {
            for (std::string_view part : {r->enrollment, r->year, r->month, r->day, r->hour, r->minute, r->second,
                                          r->workCode}) {
                if (!part.empty() && (part.data() < line.data() || part.data() + part.size() > line.data() + line.size()))
                    Broken("field outside its line");
            }
            if (r->state < 0 || r->state > 9) Broken("state out of range");
        }
    }
}

void CheckFolders(const Folders& f) {
    for (const auto& e : fs::directory_iterator(f.root)) {
        if (e.path() != f.home && e.path() != f.stick) Broken("written outside the application folder: " + e.path().string());
    }
    for (const auto& e : fs::directory_iterator(f.stick)) {
        if (e.path().filename() != "attlog.dat") Broken("written on the stick: " + e.path().string());
    }
    if (!fs::exists(f.home)) return;
    for (const auto& e : fs::recursive_directory_iterator(f.home)) {
        const fs::path rel = fs::relative(e.path(), f.home);
        const std::string name = rel.string();
        if (name == "utemp.txt" || name == "Records.dat" || name == "log.txt" || name == "backup" ||
            name == "X_LastRec.dat" || name == "download.lock" || name == "download.journal" ||
            name.rfind("Punches.sqlite", 0) == 0)  // the punch ledger, its log and index
            continue;
        if (rel.parent_path() == "backup" && name.rfind("backup/USB_", 0) == 0 && e.is_regular_file()) continue;
        Broken("unexpected file in the application folder: " + name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Folders& f = TheFolders();
    const int userIdLen = static_cast<int>(data[0]) - 8;
    const std::string file = (f.stick / "attlog.dat").string();
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) Broken("cannot write the input");
        if (size > 1) std::fwrite(data + 1, 1, size - 1, out);
        std::fclose(out);
    }
    CheckLines(file, userIdLen);

    std::error_code ec;
    fs::remove_all(f.home, ec);
    fs::create_directory(f.home);
    QuietOperator quiet;
    varnel::SetOperator(&quiet);
    varnel::Cfg() = varnel::Config{};
    varnel::Cfg().FileFormat = "SORIN";
    varnel::Cfg().FileName = (f.home / "Records.dat").string();
    varnel::Cfg().UserIDLen = static_cast<int16_t>(userIdLen);
    auto result = varnel::UsbImport(file);
    varnel::SetOperator(nullptr);
    if (result.outcome == varnel::ImportOutcome::Done && result.count < 0) Broken("negative count");
    CheckFolders(f);
    return 0;
}

// Feeds arbitrary bytes to the Projects.ini loader and checks what it keeps:
// unless the program ends on a line without a comma, every entry is "0" or
// the text after the first comma of some line of the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "app/errors.h"
#include "app/operator.h"
#include "people/project_list.h"

using namespace varnel;

namespace {

class Silent : public Operator {
public:
    void StatusLine(const std::string&) override {}
    void Message(const MessageBoxSpec&) override {}
    bool AskYesNo(const MessageBoxSpec&) override { return false; }
    std::optional<std::string> Input(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseFile(const std::string&) override { return std::nullopt; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Silent silent;
    SetOperator(&silent);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    bool ended = false;
    try {
        LoadProjectList(in);
    } catch (const ProgramEnd&) {
        ended = true;
    }
    if (ended) return 0;
    std::set<std::string> texts = {"0"};
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t comma = line.find(',');
        if (comma != std::string::npos) texts.insert(line.substr(comma + 1));
    }
    for (const auto& entry : Projects()) {
        if (!texts.count(entry)) {
            std::fprintf(stderr, "projects_fuzz: an entry that no line gave\n");
            std::abort();
        }
    }
    return 0;
}

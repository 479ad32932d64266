#pragma once
// An operator that keeps what the core told it: status lines (without their
// time stamp) and message box texts. Installed for the life of the object.
#include <string>
#include <vector>

#include "app/operator.h"

namespace varnel::test {

class CapturedOperator : public Operator {
public:
    CapturedOperator() { SetOperator(this); }
    ~CapturedOperator() override { SetOperator(nullptr); }

    void StatusLine(const std::string& line) override {
        // "HH:mm:ss: message"
        lines.push_back(line.size() > 10 && line[8] == ':' ? line.substr(10) : line);
    }
    void Message(const MessageBoxSpec& box) override { messages.push_back(box.text); }
    bool AskYesNo(const MessageBoxSpec& box) override {
        messages.push_back(box.text);
        return false;
    }
    std::optional<std::string> Input(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseFile(const std::string&) override { return std::nullopt; }
    void Yield() override { ++yields; }

    std::vector<std::string> lines;
    std::vector<std::string> messages;
    int yields = 0;
};

}  // namespace varnel::test

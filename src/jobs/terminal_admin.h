#pragma once
// The terminal operations varnel-cli starts on one row of TRmachines: the
// row becomes the current terminal, the device commands run on it, and the
// values a terminal accepted are stored back in that row.
#include <string>

#include "devices/terminal_commands.h"
#include "terminals/terminal_table.h"

namespace varnel {

// Makes a table row the current terminal, as a click on its list row does.
void SelectTerminalRecord(const TerminalRecord& r);

// Stores a command's accepted value in the row it was sent to.
class RowCommandHost : public TerminalCommandHost {
public:
    RowCommandHost(TerminalTable& table, int64_t id) : table_(table), id_(id) {}
    bool StoreIp(const std::string& ipText) override;
    bool StoreMachineNumber(const std::string& number) override;

private:
    bool Store(void (*change)(TerminalFields&, const std::string&), const std::string& value);
    TerminalTable& table_;
    int64_t id_;
};

}  // namespace varnel

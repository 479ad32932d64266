#include "sdk/session.h"

#include <limits>


// The current terminal apart from the sessions, so that the list and the
// database need no terminal library.
namespace varnel {

std::optional<int64_t> ReadWholeNumber(const std::string& text) {
    size_t i = 0, n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (n > i && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == n) return std::nullopt;
    int64_t v = 0;
    for (; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        if (v > (std::numeric_limits<int64_t>::max() - 9) / 10) return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

int32_t CurrentTerminal::MachineNumber() const {
    auto v = ReadWholeNumber(machine);
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(*v);
}

CurrentTerminal& Current() {
    static CurrentTerminal current;
    return current;
}

void SelectTerminalRow(const TerminalRow& row) { ApplyTerminalRow(Current(), row); }

CurrentTerminal TerminalOfRow(const TerminalRow& row) {
    CurrentTerminal c;
    ApplyTerminalRow(c, row);
    return c;
}

void ApplyTerminalRow(CurrentTerminal& c, const TerminalRow& row) {
    c.name = row.Text(kColName);
    c.machine = row.Text(kColMachine);
    c.connectionType = row.Text(kColConnection);
    c.ip = row.Text(kColIp);
    c.com = row.Text(kColCom);
    c.baud = row.Text(kColBaud);
    c.commKey = row.commKey;
    // A family that does not read as a 16-bit number leaves the field as it was.
    if (auto f = ReadWholeNumber(row.Text(kColMaker));
        f && *f >= std::numeric_limits<int16_t>::min() && *f <= std::numeric_limits<int16_t>::max())
        c.family = static_cast<int16_t>(*f);
}

}  // namespace varnel

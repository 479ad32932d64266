#pragma once
// The current terminal (the one every terminal operation acts on) and the
// sessions opened on it: TRconnect for both families, deleting its records,
// disconnecting.
#include <cstdint>
#include <optional>
#include <string>

#include "terminals/terminal_list.h"

namespace varnel {

namespace zk {
class ZkClient;
}

struct CurrentTerminal {
    std::string name;
    std::string machine;         // mID as text
    std::string connectionType;  // "רשת", "טורי" or "USB"
    std::string ip;              // may carry ":port"
    std::string com;
    std::string baud;
    int16_t family = 0;          // 0 ZK, 1 Suprema
    std::string displayType;     // "TFT" or "LCD", set by TRconnect on ZK terminals
    std::string commKey;         // mCommKey of its row (a secret: never shown or logged)

    // The machine number as the SDK calls take it (0 when it is no number).
    int32_t MachineNumber() const;
};

// The program-wide current terminal.
CurrentTerminal& Current();

// A list row made the current terminal (item click, and every loop over the
// list before it connects). The display type and the Suprema connection stay.
void SelectTerminalRow(const TerminalRow& row);
// The same copy into another value; a run's workers take their terminal so.
void ApplyTerminalRow(CurrentTerminal& c, const TerminalRow& row);
CurrentTerminal TerminalOfRow(const TerminalRow& row);

// Opens a session to the current terminal through its family's SDK, with its
// status lines; true when the session is open.
bool TRconnect();

// TRconnect's status lines for a ZK session opened ahead of its turn
// (OpenZkSession on a client of the run's own). The please-wait line, shown
// when the terminal's turn comes, while its session may still be opening:
void ShowConnecting(const CurrentTerminal& c);
// then the key refusal when there was one and the result line; sets the
// display type. Returns `open`.
bool ReportZkConnected(CurrentTerminal& c, bool open, int32_t openError, bool tft);

// Opens `zk` on the terminal `c` by its connection type, with its
// communication key; no status lines. TRconnect uses it for the program's
// ZK control; windows with controls of their own use it too, so that every
// connection to a terminal carries its key.
bool OpenZkSession(zk::ZkClient& zk, const CurrentTerminal& c);

// Connects to the current terminal and deletes all its records.
void DeleteTerminalRecords();

// The ZK disconnect of the menus: closes the ZK session, whatever the family.
void DisconnectTerminal();

// A text read as a whole number the way list cells are read: blanks around
// it allowed, an optional sign, digits only. nullopt when it is no number.
std::optional<int64_t> ReadWholeNumber(const std::string& text);

}  // namespace varnel

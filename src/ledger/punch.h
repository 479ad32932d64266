#pragma once
// One punch as the ledger knows it: its identity (terminal key, enrollment,
// time to the second, state, verify, work code) and the rest of what its
// record line needs (the line's terminal-number text).
#include <cstdint>
#include <string>

namespace varnel {

// Terminal keys: whose log a punch came from. Two terminals never share one.
//   "ZK:<serial>"   a ZK terminal by the serial number it reports
//   "SUP:<id>"      a Suprema terminal by its device id
//   "ROW:<id>"      a terminal that reports no serial: its row ID stands in
//   "USB:<number>"  a USB file's punches by the machine number in its lines
std::string ZkTerminalKey(const std::string& serial);
std::string SupremaTerminalKey(int64_t deviceId);
std::string RowTerminalKey(int64_t rowId);
std::string UsbTerminalKey(const std::string& machineNumber);

struct Punch {
    std::string terminalKey;
    std::string enrollment;
    int64_t time = 0;  // the terminal's wall-clock time, counted from 1970 as if UTC
    int32_t state = 0;
    int32_t verify = 0;
    std::string workCode;
    std::string terminal;  // the record line's 3-character terminal number

    // The identity as one text (for sets); fields joined by a control byte
    // no field holds.
    std::string Identity() const;
};

// Seconds of a wall-clock time (no zone), and back. False for a time that
// is not a calendar time (month 13, hour 25...).
bool WallSeconds(int year, int month, int day, int hour, int minute, int second, int64_t& out);
struct WallTime {
    int year, month, day, hour, minute, second;
};
WallTime WallFields(int64_t seconds);

}  // namespace varnel

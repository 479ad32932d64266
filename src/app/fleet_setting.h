#pragma once
// How many terminals a download or a date/time update works on at once:
// [Config] TerminalsAtOnce of config.ini. 1 walks the list one terminal
// after the other; more lets the slow and the dead wait side by side while
// everything the operator and the payroll see still comes in list order.
namespace varnel {

inline constexpr int kDefaultTerminalsAtOnce = 16;
inline constexpr int kMaxTerminalsAtOnce = 64;

// The setting, read from config.ini now: a whole number 1-64, else the default.
int TerminalsAtOnce();

}  // namespace varnel

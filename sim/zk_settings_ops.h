#pragma once
// The settings a client writes as options that the simulated terminal keeps
// in fields of their own: daylight saving, function keys, work codes and the
// technician's settings (docs/zk-protocol.md §11).
#include <string>

#include "zk_state.h"

namespace varnel::sim::zk {

// False when `name` is none of these options. Otherwise true, with `ok`
// telling whether the terminal took the value (false: CMD_ACK_ERROR).
bool WriteSettingOption(ZkState& state, const std::string& name, const std::string& value, bool& ok);

// False when `name` is none of these options (`found` untouched). Otherwise
// true, with `found` telling whether there is a value to answer (false:
// CMD_ACK_ERROR).
bool ReadSettingOption(const ZkState& state, const std::string& name, std::string& value, bool& found);

}  // namespace varnel::sim::zk

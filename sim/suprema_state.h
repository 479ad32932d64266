#pragma once
// What a simulated Suprema terminal holds, and its JSON state file.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnel::sim {

struct SupremaLogEntry {
    uint8_t event = 0;
    int16_t tna = 0;
    int32_t time = 0;  // terminal wall-clock seconds since 1970-01-01 00:00:00, no zone
    int32_t user = 0;
};

class SupremaState {
public:
    int32_t deviceId = 1;
    int32_t deviceType = 1;
    bool refuseDeviceId = false;
    std::vector<SupremaLogEntry> log;

    // Reads the state file; a missing file is an empty terminal with the
    // defaults above. False with a reason on a malformed file.
    bool Load(const std::string& path, std::string& error);
    // Writes the whole state through a temporary file and a rename, so a
    // reader never sees half a file. Keys it does not know are kept.
    bool Save(const std::string& path, std::string& error) const;

    void DeleteFirst(size_t n);
    void SetClock(int32_t wallSeconds);

    // Records `log[i]` in the 24-byte wire form.
    void EncodeRecord(size_t i, std::string& out) const;

private:
    nlohmann::json doc_ = nlohmann::json::object();
};

// "YYYY-MM-DD HH:MM:SS" <-> wall-clock seconds since 1970, with no zone
// shift (timegm, not mktime): the terminal keeps local time as if it were UTC.
bool ParseWallClock(const std::string& text, int64_t& seconds);
std::string FormatWallClock(int64_t seconds);

}  // namespace varnel::sim

#include "ledger/punch.h"

namespace varnel {

std::string ZkTerminalKey(const std::string& serial) { return "ZK:" + serial; }
std::string SupremaTerminalKey(int64_t deviceId) { return "SUP:" + std::to_string(deviceId); }
std::string RowTerminalKey(int64_t rowId) { return "ROW:" + std::to_string(rowId); }
std::string UsbTerminalKey(const std::string& machineNumber) { return "USB:" + machineNumber; }

std::string Punch::Identity() const {
    std::string s;
    s.reserve(terminalKey.size() + enrollment.size() + workCode.size() + 40);
    s += terminalKey;
    s += '\x1f';
    s += enrollment;
    s += '\x1f';
    s += std::to_string(time);
    s += '\x1f';
    s += std::to_string(state);
    s += '\x1f';
    s += std::to_string(verify);
    s += '\x1f';
    s += workCode;
    return s;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool WallSeconds(int year, int month, int day, int hour, int minute, int second, int64_t& out) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    if (day > kDays[month - 1] + (month == 2 && Leap(year) ? 1 : 0)) return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
    out = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

WallTime WallFields(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Inverse of DaysFromCivil.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
    return {y, m, d, static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60), static_cast<int>(rest % 60)};
}

}  // namespace varnel

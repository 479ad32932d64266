#include "terminals/terminal_comm_key.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/errors.h"

namespace varnel {

void CreatePrivateFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

std::map<int64_t, std::string> ReadCommKeys(db::Database& db) {
    std::map<int64_t, std::string> keys;
    try {
        for (const auto& row : db.Query("SELECT ID, mCommKey FROM TRmachines WHERE mCommKey IS NOT NULL AND mCommKey <> ''"))
            keys[db::AsInt(row[0])] = db::AsText(row[1]);
    } catch (const db::DbError& e) {
        throw ProcessingError(ProcessingError::kFileError, std::string("communication keys: ") + e.what());
    }
    return keys;
}

void WriteCommKey(db::Database& db, int64_t id, const std::string& key) {
    try {
        db.Exec("UPDATE TRmachines SET mCommKey = ? WHERE ID = ?",
                {key.empty() ? db::Value(nullptr) : db::Value(key), id});
    } catch (const db::DbError& e) {
        throw ProcessingError(ProcessingError::kFileError, std::string("cannot store the communication key: ") + e.what());
    }
}

std::optional<std::string> NormalizeCommKey(const std::string& text) {
    if (text.empty()) return std::string();
    // Leading zeros and "0" itself mean the same number; 0 is no key.
    const size_t first = text.find_first_not_of('0');
    if (first == std::string::npos) return std::string();
    if (text.size() - first > 6) return std::nullopt;
    uint32_t v = 0;
    for (char c : text.substr(first)) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return std::to_string(v);
}

uint32_t CommKeyValue(const std::string& text) {
    if (text.empty() || text.size() > 10) return 0;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(v);
}

}  // namespace varnel

#include "terminals/terminal_lease.h"

#include "terminals/terminal_db.h"

namespace varnel {

namespace {

// The first half of every lease's key ("VRNL"); the second is the
// terminal's ID.
constexpr int64_t kLeaseClass = 1448234572;

}  // namespace

TerminalLeases::TerminalLeases(std::unique_ptr<db::Database> db) {
    if (db && db->engine() == db::Engine::kPostgres) db_ = std::move(db);
}

std::unique_ptr<TerminalLeases> TerminalLeases::ForRun() {
    if (db::DatabaseUrl().empty()) return std::make_unique<TerminalLeases>(nullptr);
    return std::make_unique<TerminalLeases>(db::OpenPostgres(db::DatabaseUrl(), kDbBusyTimeoutMs));
}

std::optional<std::string> TerminalLeases::Take(int64_t id) {
    if (!db_) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    // A terminal ID beyond the key's 32 bits shares its lease with another
    // terminal: it only waits for it, it is never downloaded twice at once.
    const int64_t key = static_cast<int32_t>(id);
    if (db::AsInt(db_->Query("SELECT pg_try_advisory_lock(?, ?)", {kLeaseClass, key}).at(0)[0]) == 1)
        return std::nullopt;
    const auto holder = db_->Query(
        "SELECT a.application_name FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid"
        " WHERE l.locktype = 'advisory' AND l.granted AND l.classid = ? AND l.objid = ? AND l.objsubid = 2",
        {kLeaseClass, key});
    std::string name = holder.empty() ? std::string() : db::AsText(holder[0][0]);
    // Our sessions are named "varnel " + the PC's host name.
    if (name.rfind("varnel ", 0) == 0) name.erase(0, 7);
    return name.empty() ? std::string("?") : name;
}

void TerminalLeases::Release(int64_t id) noexcept {
    if (!db_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        db_->Exec("SELECT pg_advisory_unlock(?, ?)", {kLeaseClass, int64_t{static_cast<int32_t>(id)}});
    } catch (const std::exception&) {
        // A lost session has lost its leases already.
    }
}

}  // namespace varnel

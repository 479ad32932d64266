#pragma once
// Per-terminal leases, so that no terminal is downloaded by two PCs at once
// when the terminal table lives on a shared server: a run takes a terminal's
// lease before it connects to it and gives it back after the terminal's
// turn. A lease is a PostgreSQL session advisory lock, held by the run's own
// connection: a PC that dies or loses the network loses its session, and the
// server frees the lease (at once for a process that ended, within about a
// minute of keepalives for a PC that vanished). The holder is known by its
// session's application name, which names its PC.
//
// On SQLite there is nothing to lease: one run at a time writes an
// application folder (the run lock), and that folder is the whole database.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/database.h"

namespace varnel {

class TerminalLeases {
public:
    // Leases on `db`'s server (a connection of the run's own); none on SQLite.
    explicit TerminalLeases(std::unique_ptr<db::Database> db);
    // For a run: a connection of its own to the configured server, or none.
    // Throws db::DbError when the server cannot be reached.
    static std::unique_ptr<TerminalLeases> ForRun();

    // Takes the lease of terminal `id`: nullopt when this run holds it now,
    // else the name of the PC that holds it. Throws db::DbError when the
    // server is lost (the run must end: its leases are gone with it).
    // Safe from several threads.
    std::optional<std::string> Take(int64_t id);
    // Gives it back; harmless when not held. Never throws.
    void Release(int64_t id) noexcept;

private:
    std::mutex mutex_;
    std::unique_ptr<db::Database> db_;  // null: nothing to lease
};

}  // namespace varnel

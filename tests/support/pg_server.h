#pragma once
// A real PostgreSQL server of the Debian package for the tests that need
// one: initdb into a temporary folder, the server listening on a free
// loopback port and on a Unix socket in that folder, stopped (and the folder
// removed) at the end. Run as root (CI), the server runs as the unprivileged
// `postgres` user, which PostgreSQL insists on.
//
// Roles: `varnel`, the superuser, trusted on the socket and on loopback;
// every other role must give its password over loopback, so a test can show
// the password coming from libpq's password file.
#include <sys/types.h>

#include <string>

namespace varnel::test {

class PgServer {
public:
    // `durable`: the server syncs its writes as a real one does (benchmarks);
    // tests run without, much faster. Throws std::runtime_error saying why
    // when the server cannot be set up or started.
    explicit PgServer(bool durable = false);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // A fast shutdown (sessions ended, the data kept), and a start again on
    // the same data and port.
    void Stop();
    void Start();
    bool Running() const { return pid_ > 0; }

    int Port() const { return port_; }
    // The postmaster's process (-1 when stopped).
    pid_t Pid() const { return pid_; }
    // A new empty database; returns its name.
    std::string NewDatabase();
    // A libpq URI of `database` over loopback TCP as `user` (no password).
    std::string Url(const std::string& database, const std::string& user = "varnel") const;
    // Runs `sql` as the superuser in `database`; throws with the server's reason.
    void Admin(const std::string& sql, const std::string& database = "postgres") const;
    // The first column of the first row of `sql`, as text ("" for none).
    std::string AdminValue(const std::string& sql, const std::string& database = "postgres") const;

private:
    void Launch();
    std::string ServerLogTail() const;

    std::string folder_;  // ends with "/"
    std::string data_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool durable_;
    uid_t uid_ = 0;  // who the server runs as (root: `postgres`)
    gid_t gid_ = 0;
    bool dropPrivileges_ = false;
    int databases_ = 0;
};

// The test program's one server, started at its first use and stopped when
// the program ends: one server per program, not one per test. Fails the
// calling test with the reason (how to install the server) when it cannot
// start: a test that needs PostgreSQL never passes without it.
PgServer& SharedPgServer();

}  // namespace varnel::test

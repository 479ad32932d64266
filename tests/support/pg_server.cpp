#include "support/pg_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varnel::test {

namespace {

// The Debian package's server programs (postgresql-15).
const char* const kBinDirs[] = {"/usr/lib/postgresql/15/bin/", "/usr/lib/postgresql/16/bin/",
                                "/usr/lib/postgresql/17/bin/"};

std::string BinDir() {
    for (const char* dir : kBinDirs)
        if (::access((std::string(dir) + "postgres").c_str(), X_OK) == 0) return dir;
    throw std::runtime_error(
        "no PostgreSQL server programs in /usr/lib/postgresql/15/bin: install the Debian package "
        "`postgresql` (scripts/setup.sh does)");
}

// A port no one listens on now (the server takes it a moment later; a
// start that loses the race is tried again on another).
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    if (port == 0) throw std::runtime_error("no free loopback port for the PostgreSQL server");
    return port;
}

// Starts `argv` with its output into `logPath`, as the given user when
// `drop`; no shell. Returns the child's pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logPath, bool drop, uid_t uid, gid_t gid) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid > 0) return pid;
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
    // A test program that dies takes its server with it (set after the
    // change of user, which clears it).
    ::prctl(PR_SET_PDEATHSIG, SIGINT);
    if (::getppid() != parent) ::_exit(125);
    ::execv(args[0], args.data());
    ::_exit(127);
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

void ChownTree(const std::string& path, uid_t uid, gid_t gid) {
    if (::chown(path.c_str(), uid, gid) != 0) throw std::runtime_error("cannot hand " + path + " to postgres");
    for (const auto& e : std::filesystem::recursive_directory_iterator(path))
        if (::lchown(e.path().c_str(), uid, gid) != 0)
            throw std::runtime_error("cannot hand " + e.path().string() + " to postgres");
}

using ConnPtr = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

}  // namespace

PgServer::PgServer(bool durable) : durable_(durable) {
    const std::string bin = BinDir();
    dropPrivileges_ = ::geteuid() == 0;
    if (dropPrivileges_) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw)
            throw std::runtime_error(
                "running as root, and there is no `postgres` user to run the PostgreSQL server as "
                "(the Debian package `postgresql` makes it)");
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    }
    // Under /tmp when root: the server's user must reach the folder.
    const std::string base =
        dropPrivileges_ ? std::string("/tmp") : std::filesystem::temp_directory_path().string();
    std::string tmpl = base + "/varnel-pg-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder for the PostgreSQL server");
    folder_ = tmpl + "/";
    data_ = folder_ + "data";
    try {
        if (dropPrivileges_) ChownTree(folder_, uid_, gid_);
        const std::string initLog = folder_ + "initdb.log";
        const pid_t init = Spawn({bin + "initdb", "-D", data_, "-U", "varnel", "-A", "trust", "-E", "UTF8",
                                  "--locale=C", "--no-sync", "--no-instructions"},
                                 initLog, dropPrivileges_, uid_, gid_);
        if (WaitExit(init) != 0) {
            std::ifstream in(initLog);
            std::stringstream ss;
            ss << in.rdbuf();
            throw std::runtime_error("initdb failed:\n" + ss.str());
        }
        // The superuser is trusted; every other role gives its password.
        WriteText(data_ + "/pg_hba.conf",
                  "local all all trust\n"
                  "host all varnel 127.0.0.1/32 trust\n"
                  "host all all 127.0.0.1/32 scram-sha-256\n");
        if (dropPrivileges_ && ::chown((data_ + "/pg_hba.conf").c_str(), uid_, gid_) != 0)
            throw std::runtime_error("cannot hand pg_hba.conf to postgres");
        Start();
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        throw;
    }
}

PgServer::~PgServer() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

void PgServer::Launch() {
    const std::string bin = BinDir();
    std::vector<std::string> argv = {bin + "postgres", "-D", data_, "-p", std::to_string(port_), "-k", folder_,
                                     "-c", "listen_addresses=127.0.0.1", "-c", "max_connections=80",
                                     "-c", "shared_buffers=32MB", "-c", "logging_collector=off"};
    if (!durable_) {
        for (const char* o : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"}) {
            argv.push_back("-c");
            argv.push_back(o);
        }
    }
    pid_ = Spawn(argv, folder_ + "server.log", dropPrivileges_, uid_, gid_);
}

void PgServer::Start() {
    if (pid_ > 0) return;
    std::string lastWhy;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (port_ == 0 || attempt > 0) port_ = FreeLoopbackPort();
        Launch();
        const std::string ping = "host=127.0.0.1 port=" + std::to_string(port_) + " user=varnel dbname=postgres";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            if (PQping(ping.c_str()) == PQPING_OK) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                lastWhy = "the server ended at start";
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                lastWhy = "the server did not answer within 30 seconds";
                Stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    throw std::runtime_error("PostgreSQL test server could not start: " + lastWhy + "\n" + ServerLogTail());
}

void PgServer::Stop() {
    if (pid_ <= 0) return;
    // Fast shutdown: sessions are ended, the data stays consistent.
    ::kill(pid_, SIGINT);
    WaitExit(pid_);
    pid_ = -1;
}

std::string PgServer::ServerLogTail() const {
    std::ifstream in(folder_ + "server.log");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (text.size() > 2000) text = text.substr(text.size() - 2000);
    return text;
}

std::string PgServer::Url(const std::string& database, const std::string& user) const {
    return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PgServer::NewDatabase() {
    // (Appended, not added: GCC 12 warns falsely on "t" + std::string.)
    std::string name = "t";
    name += std::to_string(++databases_);
    Admin("CREATE DATABASE " + name);
    return name;
}

void PgServer::Admin(const std::string& sql, const std::string& database) const { AdminValue(sql, database); }

std::string PgServer::AdminValue(const std::string& sql, const std::string& database) const {
    ConnPtr conn(PQconnectdb(("host=" + folder_ + " port=" + std::to_string(port_) + " user=varnel dbname=" +
                              database)
                                 .c_str()),
                 &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("test server: ") + PQerrorMessage(conn.get()));
    ResultPtr r(PQexec(conn.get(), sql.c_str()), &PQclear);
    const ExecStatusType st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error("test server: " + sql + ": " + PQresultErrorMessage(r.get()));
    if (st != PGRES_TUPLES_OK || PQntuples(r.get()) == 0 || PQnfields(r.get()) == 0) return {};
    return PQgetvalue(r.get(), 0, 0);
}

PgServer& SharedPgServer() {
    // Made at the first use; its destructor stops it when the program ends.
    static std::unique_ptr<PgServer> server;
    static std::string failure;
    if (server) return *server;
    if (!failure.empty()) throw std::runtime_error(failure);
    try {
        server = std::make_unique<PgServer>();
    } catch (const std::exception& e) {
        failure = std::string("this test needs a PostgreSQL server and none could be started: ") + e.what();
        throw std::runtime_error(failure);
    }
    return *server;
}

}  // namespace varnel::test

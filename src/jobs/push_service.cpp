#include "jobs/push_service.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "app/config.h"
#include "app/errors.h"
#include "app/ini_file.h"
#include "jobs/startup.h"
#include "jobs/unattended.h"
#include "push/push_receiver.h"
#include "push/push_records.h"
#include "push/push_server.h"

namespace varnel {

namespace {

constexpr const char* kServeLockName = "serve.lock";

std::string PushSetting(const std::string& key, const std::string& fallback) {
    cInifile ini;
    ini.Path(ConfigPath());
    ini.Section("Push");
    ini.key(key);
    ini.Default(fallback);
    return ini.Value();
}

int PushNumber(const std::string& key, int min, int max, int fallback) {
    const std::string text = PushSetting(key, "");
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return fallback;
    const int v = std::stoi(text);
    return v < min || v > max ? fallback : v;
}

// One receiver per application folder: a second would answer the same
// terminals from the same queue.
class ServeLock {
public:
    bool Take(const std::string& folder) {
        fd_ = ::open((folder + kServeLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~ServeLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

}  // namespace

int RunPushService(const std::string& listen) {
    UnattendedOperator op;
    SetOperator(&op);
    struct OperatorBack {
        ~OperatorBack() { SetOperator(nullptr); }
    } back;
    try {
        RunStartupSteps();
    } catch (const ProgramEnd&) {
        return 1;
    }
    const std::string folder = AppFolder();
    push::ServerSettings settings;
    const std::string listenText = listen.empty() ? PushSetting("Listen", "127.0.0.1:8081") : listen;
    if (!push::ParseListen(listenText, settings)) {
        std::fprintf(stderr, "varnel-cli serve: %s is no ADDR:PORT (an IPv4 address and a port)\n", listenText.c_str());
        return 2;
    }
    settings.workers = PushNumber("Workers", 1, 256, settings.workers);
    settings.maxWaiting = PushNumber("MaxWaiting", 1, 100000, settings.maxWaiting);
    settings.requestSeconds = PushNumber("RequestSeconds", 1, 3600, settings.requestSeconds);
    settings.idleSeconds = PushNumber("IdleSeconds", 1, 3600, settings.idleSeconds);
    const int poll = PushNumber("PollSeconds", 1, 3600, 10);

    ServeLock serveLock;
    if (!serveLock.Take(folder)) {
        std::fprintf(stderr, "varnel-cli serve: another receiver serves %s\n", folder.c_str());
        WriteLog("Push receiver not started: another one serves this folder");
        return 1;
    }

    // SIGTERM and SIGINT are taken by one thread that stops the server;
    // every thread made from here on inherits the block.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        push::PushPunchWriter writer(folder, PushNumber("LockWaitSeconds", 1, 600, 15));
        push::ReceiverSettings rs;
        rs.appFolder = folder;
        rs.pollSeconds = poll;
        push::PushReceiver receiver(rs, [&](const push::PushTerminal& t, const std::vector<push::PushPunch>& p) {
            writer.Write(t, p);
        });
        push::PushServer server(settings, receiver);
        std::string error;
        if (!server.Bind(error)) {
            std::fprintf(stderr, "varnel-cli serve: %s\n", error.c_str());
            WriteLog("Push receiver not started: " + error);
            return 1;
        }
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            // Contacts go to the database every two seconds; a stop signal ends it all.
            auto lastFlush = std::chrono::steady_clock::now();
            const timespec step{0, 200 * 1000 * 1000};
            while (!done) {
                const int sig = sigtimedwait(&stopSignals, nullptr, &step);
                if (sig == SIGTERM || sig == SIGINT) {
                    WriteLog("Push receiver stopping (signal " + std::to_string(sig) + ")");
                    server.Stop();
                    return;
                }
                if (std::chrono::steady_clock::now() - lastFlush >= std::chrono::seconds(2)) {
                    lastFlush = std::chrono::steady_clock::now();
                    try {
                        receiver.FlushContacts();
                    } catch (const ProcessingError& e) {
                        WriteLog(std::string("Push receiver: last contact times not stored: ") + e.what());
                    }
                }
            }
        });
        const std::string where = settings.host + ":" + std::to_string(server.Port());
        WriteLog("Push receiver listening on " + where);
        std::printf("listening %s\n", where.c_str());
        std::fflush(stdout);
        server.Run();
        done = true;
        watcher.join();
        const auto c = receiver.Totals();
        WriteLog("Push receiver stopped: " + std::to_string(c.registrations) + " registrations, " +
                 std::to_string(c.polls) + " polls, " + std::to_string(c.batches) + " batches (" +
                 std::to_string(c.punches) + " punches: " + std::to_string(writer.Written()) + " written, " +
                 std::to_string(writer.Skipped()) + " already taken), " + std::to_string(c.results) +
                 " command results, " +
                 std::to_string(c.refused) + " requests of unknown terminals, " + std::to_string(server.Refused()) +
                 " connections turned away");
        return 0;
    } catch (const ProcessingError& e) {
        std::fprintf(stderr, "varnel-cli serve: %s\n", e.what());
        WriteLog(std::string("Push receiver: ") + e.what());
        return 1;
    }
}

}  // namespace varnel

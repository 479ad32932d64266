#pragma once
// What the receiver keeps in the application folder's database beside the
// terminal table: terminals seen (registered or pending), when each was last
// heard from and its attendance stamp, and the command queue that varnel-cli
// and the window fill and getrequest empties. Several processes share it
// (the receiver, a varnel-cli waiting for a result, the window), so all of it
// lives in the database, never only in one process's memory.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace varnel::push {

// A row of TRmachines whose connection type is "push".
struct PushTerminal {
    int64_t id = 0;
    std::string name;     // mName
    std::string machine;  // mID
    std::string serial;   // mSN
    std::string key;      // mCommKey: a secret, never logged
    bool active = true;
};

struct SeenTerminal {
    std::string serial;
    int64_t firstSeen = 0;  // seconds since the epoch
    int64_t lastSeen = 0;
    std::string address;    // the peer's IP as last seen
    bool registered = false;
    int delay = 10;         // its poll interval, seconds
    std::string attStamp;   // the ATTLOGStamp we last acknowledged
};

enum class CommandState { kQueued, kSent, kDone };

struct QueuedCommand {
    int64_t id = 0;
    std::string serial;
    std::string command;
    CommandState state = CommandState::kQueued;
    int returnCode = 0;
    std::string detail;
};

class PushStore {
public:
    // Opens DB.sqlite of `appFolder` (its push tables created when missing).
    explicit PushStore(const std::string& appFolder);
    explicit PushStore(std::unique_ptr<db::Database> db);

    std::optional<PushTerminal> TerminalBySerial(const std::string& sn);

    // Remembers contact from `sn`: first and last time, address, whether a
    // terminal row holds it. Several at once in one transaction.
    struct Contact {
        std::string serial;
        int64_t when = 0;
        std::string address;
        bool registered = false;
        int delay = 10;
    };
    void RecordContacts(const std::vector<Contact>& contacts);
    void SetAttStamp(const std::string& sn, const std::string& stamp);
    std::vector<SeenTerminal> Seen();
    // Seen but no terminal row holds their serial number now.
    std::vector<SeenTerminal> Pending();

    // Adds a command for `sn`; returns its id (what C:<id>: carries).
    int64_t Queue(const std::string& sn, const std::string& command, int64_t now);
    // The queued commands of `sn`, oldest first, at most `max`, marked sent.
    std::vector<QueuedCommand> TakeQueued(const std::string& sn, size_t max, int64_t now);
    // Stores a result for command `id` of `sn`; false when there is no such
    // command (a result for another terminal's command is refused).
    bool Complete(const std::string& sn, int64_t id, int returnCode, const std::string& detail, int64_t now);
    std::optional<QueuedCommand> Command(int64_t id);

    db::Database& Db() { return *db_; }

private:
    void CreateTables();
    std::unique_ptr<db::Database> db_;
};

// The command texts the queue holds. Values reach the terminal inside a
// tab-separated line, so tabs, line ends and other control characters are
// refused (nullopt).
std::string SetDateTimeCommand(long long unixSeconds);
std::optional<std::string> UserUpdateCommand(const std::string& pin, const std::string& name, int privilege,
                                             const std::string& password, const std::string& card);
std::optional<std::string> UserDeleteCommand(const std::string& pin);

}  // namespace varnel::push

namespace varnel {
// Queues the PC's date and time for the push terminal `serial` of the
// application folder; it is set when the terminal next polls. False, with a
// line in log.txt, when the queue cannot be written.
bool QueuePushClock(const std::string& serial);
}  // namespace varnel

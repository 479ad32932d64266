#pragma once
// What the receiver answers each request of a push terminal, without
// sockets: the HTTP layer (push_server) hands in the method, path, query
// words, body and peer address, and sends back the status and body this
// returns. Safe to call from several threads at once.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "push/push_protocol.h"
#include "terminals/push_store.h"

namespace varnel::push {

struct HttpRequest {
    std::string method;  // "GET" or "POST"
    std::string path;    // "/iclock/cdata"
    std::map<std::string, std::string> query;
    std::string body;
    std::string peer;    // the client's IP
};

struct HttpAnswer {
    int status = 200;
    std::string body;
};

// Makes a registered terminal's punches durable in the records file; returns
// only once they are (never before: OK:<n> follows). Throws ProcessingError
// when they could not be made durable (the terminal sends them again).
using PunchSink = std::function<void(const PushTerminal&, const std::vector<PushPunch>&)>;

struct ReceiverSettings {
    std::string appFolder;
    int pollSeconds = 10;           // Delay given to terminals
    int maxCommandsPerPoll = 10;
    // Seconds since the epoch; tests and the simulator's skew tests set it.
    std::function<int64_t()> now;
};

class PushReceiver {
public:
    PushReceiver(ReceiverSettings settings, PunchSink sink);
    ~PushReceiver();

    HttpAnswer Handle(const HttpRequest& req);

    // Writes the contacts gathered since the last call to the database (the
    // server calls it every few seconds and when it stops): a poll every few
    // seconds from each of a thousand terminals is not a commit each.
    void FlushContacts();

    // Requests answered, by kind, for the log line at the end.
    struct Counts {
        uint64_t registrations = 0, polls = 0, batches = 0, punches = 0, results = 0, refused = 0;
    };
    Counts Totals() const;

private:
    // A database connection of its own for the calling thread's request.
    class Lease;
    std::unique_ptr<PushStore> TakeStore();
    void GiveBack(std::unique_ptr<PushStore> store);

    HttpAnswer Register(PushStore& store, const PushTerminal& t, const std::string& sn);
    HttpAnswer Cdata(PushStore& store, const PushTerminal& t, const HttpRequest& req);
    HttpAnswer GetRequest(PushStore& store, const PushTerminal& t);
    HttpAnswer DeviceCmd(PushStore& store, const PushTerminal& t, const HttpRequest& req);
    void Contact(const std::string& sn, const std::string& peer, bool registered);
    void LogUnknown(const std::string& sn, const std::string& peer, const char* why);

    ReceiverSettings settings_;
    PunchSink sink_;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PushStore>> idle_;
    std::map<std::string, PushStore::Contact> contacts_;
    std::map<std::string, int64_t> unknownLogged_;  // serial -> when last logged
    Counts counts_;
};

}  // namespace varnel::push

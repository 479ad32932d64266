#include "push/push_receiver.h"

#include <ctime>

#include "app/activity_log.h"
#include "app/errors.h"

namespace varnel::push {

namespace {

constexpr const char* kCdata = "/iclock/cdata";
constexpr const char* kGetRequest = "/iclock/getrequest";
constexpr const char* kDeviceCmd = "/iclock/devicecmd";
constexpr const char* kPing = "/iclock/ping";

// An unknown serial number is logged at most this often, however often it calls.
constexpr int64_t kUnknownLogSeconds = 3600;

std::string Param(const HttpRequest& req, const char* name) {
    auto it = req.query.find(name);
    return it == req.query.end() ? std::string() : it->second;
}

HttpAnswer Text(int status, std::string body) { return {status, std::move(body)}; }

// A stamp as terminals send it: a decimal number (or "None").
bool ValidStamp(const std::string& s) {
    if (s.empty() || s.size() > 20) return false;
    if (s == "None") return true;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

class PushReceiver::Lease {
public:
    explicit Lease(PushReceiver& r) : r_(r), store_(r.TakeStore()) {}
    ~Lease() { r_.GiveBack(std::move(store_)); }
    PushStore& operator*() { return *store_; }

private:
    PushReceiver& r_;
    std::unique_ptr<PushStore> store_;
};

PushReceiver::PushReceiver(ReceiverSettings settings, PunchSink sink)
    : settings_(std::move(settings)), sink_(std::move(sink)) {
    if (!settings_.now) settings_.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    // Creates the tables now, so that a database that cannot be opened stops
    // the server before it listens.
    GiveBack(std::make_unique<PushStore>(settings_.appFolder));
}

PushReceiver::~PushReceiver() {
    try {
        FlushContacts();
    } catch (const std::exception&) {
    }
}

std::unique_ptr<PushStore> PushReceiver::TakeStore() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto s = std::move(idle_.back());
            idle_.pop_back();
            return s;
        }
    }
    return std::make_unique<PushStore>(settings_.appFolder);
}

void PushReceiver::GiveBack(std::unique_ptr<PushStore> store) {
    if (!store) return;
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(store));
}

PushReceiver::Counts PushReceiver::Totals() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

void PushReceiver::Contact(const std::string& sn, const std::string& peer, bool registered) {
    std::lock_guard lock(mutex_);
    auto& c = contacts_[sn];
    c.serial = sn;
    c.when = settings_.now();
    c.address = peer;
    c.registered = registered;
    c.delay = settings_.pollSeconds;
}

void PushReceiver::FlushContacts() {
    std::vector<PushStore::Contact> batch;
    {
        std::lock_guard lock(mutex_);
        for (auto& [sn, c] : contacts_) batch.push_back(c);
        contacts_.clear();
    }
    if (batch.empty()) return;
    Lease store(*this);
    (*store).RecordContacts(batch);
}

void PushReceiver::LogUnknown(const std::string& sn, const std::string& peer, const char* why) {
    {
        std::lock_guard lock(mutex_);
        ++counts_.refused;
        auto& last = unknownLogged_[sn];
        const int64_t now = settings_.now();
        if (last != 0 && now - last < kUnknownLogSeconds) return;
        last = now;
        // Bounded: a flood of made-up serial numbers cannot grow this for ever.
        if (unknownLogged_.size() > 10000) unknownLogged_.clear();
    }
    WriteLog("Push terminal " + sn + " from " + peer + " " + why +
             "; its punches stay on it until it is added (varnel-cli terminals --pending)");
}

HttpAnswer PushReceiver::Handle(const HttpRequest& req) {
    const bool known = req.path == kCdata || req.path == kGetRequest || req.path == kDeviceCmd || req.path == kPing;
    if (!known) return Text(404, "Not Found\n");
    const std::string sn = Param(req, "SN");
    if (!ValidSerial(sn)) return Text(400, "Bad Request\n");
    Lease lease(*this);
    PushStore& store = *lease;
    const auto terminal = store.TerminalBySerial(sn);
    const bool keyOk = terminal && (terminal->key.empty() || Param(req, "pushcommkey") == terminal->key);
    const bool registered = terminal && terminal->active && keyOk;
    Contact(sn, req.peer, registered);
    if (!registered) {
        LogUnknown(sn, req.peer,
                   !terminal          ? "is not in the terminal table"
                   : !terminal->active ? "is not active"
                                       : "gave a wrong key");
        // A registration gets options that ask for nothing; a post is not
        // acknowledged, so nothing the terminal holds is lost; a poll gets
        // no command.
        if (req.path == kCdata && req.method == "GET") {
            PushOptions o;
            o.attLogStamp = "None";
            o.operLogStamp = "None";
            o.transFlag = "";
            o.realtime = false;
            o.delay = 60;
            o.errorDelay = 60;
            o.timeZoneMinutes = LocalOffsetMinutes(settings_.now());
            return Text(200, OptionsText(sn, o));
        }
        if (req.method == "POST") return Text(403, "UNKNOWN DEVICE\n");
        return Text(200, "OK\n");
    }
    try {
        if (req.path == kCdata) {
            if (req.method == "GET") return Register(store, *terminal, sn);
            return Cdata(store, *terminal, req);
        }
        if (req.path == kGetRequest) return GetRequest(store, *terminal);
        if (req.path == kDeviceCmd) return DeviceCmd(store, *terminal, req);
        return Text(200, "OK\n");
    } catch (const ProcessingError& e) {
        WriteLog("Push terminal " + sn + " ('" + terminal->name + "'): " + e.what());
        // The terminal tries again after ErrorDelay; nothing was acknowledged.
        return Text(503, "ERROR\n");
    }
}

HttpAnswer PushReceiver::Register(PushStore& store, const PushTerminal& t, const std::string& sn) {
    {
        std::lock_guard lock(mutex_);
        ++counts_.registrations;
    }
    PushOptions o;
    o.delay = settings_.pollSeconds;
    o.timeZoneMinutes = LocalOffsetMinutes(settings_.now());
    for (const auto& s : store.Seen())
        if (s.serial == sn && ValidStamp(s.attStamp)) o.attLogStamp = s.attStamp;
    // The terminal's clock follows the PC's from its first call on.
    store.Queue(sn, SetDateTimeCommand(settings_.now()), settings_.now());
    WriteLog("Push terminal '" + t.name + "' (" + sn + ") registered");
    return Text(200, OptionsText(sn, o));
}

HttpAnswer PushReceiver::Cdata(PushStore& store, const PushTerminal& t, const HttpRequest& req) {
    const std::string table = Param(req, "table");
    const auto batch = ParseAttLog(table == "ATTLOG" ? std::string_view(req.body) : std::string_view());
    if (table != "ATTLOG") {
        // Operation logs, photos, user lists: not ours to keep, but taken so
        // the terminal moves on. Counted as lines, as it counts them.
        size_t lines = 0;
        for (char c : req.body) lines += c == '\n';
        if (!req.body.empty() && req.body.back() != '\n') ++lines;
        return Text(200, "OK:" + std::to_string(lines) + "\n");
    }
    if (!batch) return Text(413, "ERROR: too large\n");
    for (const auto& r : batch->rejected) WriteLog("Push terminal '" + t.name + "' sent a line that is no punch (" + r + ")");
    if (!batch->punches.empty()) sink_(t, batch->punches);
    const std::string stamp = Param(req, "Stamp");
    if (ValidStamp(stamp)) store.SetAttStamp(t.serial, stamp);
    {
        std::lock_guard lock(mutex_);
        ++counts_.batches;
        counts_.punches += batch->punches.size();
    }
    return Text(200, "OK:" + std::to_string(batch->lines) + "\n");
}

HttpAnswer PushReceiver::GetRequest(PushStore& store, const PushTerminal& t) {
    {
        std::lock_guard lock(mutex_);
        ++counts_.polls;
    }
    const auto cmds = store.TakeQueued(t.serial, static_cast<size_t>(settings_.maxCommandsPerPoll), settings_.now());
    if (cmds.empty()) return Text(200, "OK\n");
    std::string body;
    for (const auto& c : cmds) {
        body += CommandLine(c.id, c.command);
        // A user's name, password and card follow the first tab: they stay out of the log.
        WriteLog("Push terminal '" + t.name + "': command " + std::to_string(c.id) + " sent (" +
                 c.command.substr(0, c.command.find('\t')) + ")");
    }
    return Text(200, body);
}

HttpAnswer PushReceiver::DeviceCmd(PushStore& store, const PushTerminal& t, const HttpRequest& req) {
    const auto results = ParseCommandResults(req.body);
    for (const auto& r : results) {
        {
            std::lock_guard lock(mutex_);
            ++counts_.results;
        }
        if (!store.Complete(t.serial, r.id, r.returnCode, r.detail, settings_.now())) {
            WriteLog("Push terminal '" + t.name + "' answered command " + std::to_string(r.id) + ", which is not its own");
            continue;
        }
        WriteLog("Push terminal '" + t.name + "': command " + std::to_string(r.id) + " (" + r.cmd + ") returned " +
                 std::to_string(r.returnCode));
    }
    return Text(200, "OK\n");
}

}  // namespace varnel::push

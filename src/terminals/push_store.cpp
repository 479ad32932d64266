#include "terminals/push_store.h"

#include <ctime>

#include "app/activity_log.h"
#include "app/app_folder.h"
#include "db/schema.h"
#include "terminals/terminal_db.h"
#include "terminals/terminal_list.h"
#include "terminals/terminal_table.h"

namespace varnel::push {

namespace {

constexpr const char* kDbName = "DB.sqlite";

}  // namespace

PushStore::PushStore(const std::string& appFolder) {
    // Where the terminal table is (the folder's file, or the server when one
    // is set), with the serial number column the queries here read.
    db_ = OpenTerminalDatabase(appFolder + kDbName);
    CreateTables();
}

PushStore::PushStore(std::unique_ptr<db::Database> db) : db_(std::move(db)) { CreateTables(); }

void PushStore::CreateTables() {
    // IF NOT EXISTS: a folder whose tables were made before versions were
    // kept comes out the same.
    static const std::vector<db::SchemaStep> steps = {
        [](db::Database& d) {
            d.Exec("CREATE TABLE IF NOT EXISTS PushSeen ("
                   " SN TEXT PRIMARY KEY, FirstSeen BIGINT, LastSeen BIGINT, Address TEXT,"
                   " Registered INTEGER, PollDelay INTEGER, AttStamp TEXT)");
            d.Exec("CREATE TABLE IF NOT EXISTS PushCommands ("
                   " ID BIGINT PRIMARY KEY, SN TEXT NOT NULL, Command TEXT NOT NULL, State INTEGER NOT NULL,"
                   " Queued BIGINT, Sent BIGINT, Done BIGINT, ReturnCode INTEGER, Detail TEXT)");
            d.Exec("CREATE INDEX IF NOT EXISTS PushCommandsBySN ON PushCommands (SN, State)");
        },
    };
    try {
        db::UpgradeSchema(*db_, "push", steps);
    } catch (const db::DbError& e) {
        throw db::DbError(std::string("cannot create the push tables: ") + e.what(), e.busy());
    }
}

std::optional<PushTerminal> PushStore::TerminalBySerial(const std::string& sn) {
    const auto rows = db_->Query(
        "SELECT ID, mName, mID, mSN, mCommKey, mActive FROM TRmachines"
        " WHERE mConnectionType = ? AND mSN = ? ORDER BY ID LIMIT 1",
        {std::string(kConnPush), sn});
    if (rows.empty()) return std::nullopt;
    const auto& r = rows.front();
    PushTerminal t;
    t.id = db::AsInt(r[0]);
    t.name = db::AsText(r[1]);
    t.machine = db::AsText(r[2]);
    t.serial = db::AsText(r[3]);
    t.key = db::AsText(r[4]);
    t.active = db::AsText(r[5]) != "0";
    return t;
}

void PushStore::RecordContacts(const std::vector<Contact>& contacts) {
    if (contacts.empty()) return;
    std::vector<std::vector<db::Value>> rows;
    rows.reserve(contacts.size());
    for (const auto& c : contacts)
        rows.push_back({c.serial, c.when, c.when, c.address, int64_t{c.registered ? 1 : 0}, int64_t{c.delay}});
    db::Transaction tx(*db_);
    db_->ExecMany(
        "INSERT INTO PushSeen (SN, FirstSeen, LastSeen, Address, Registered, PollDelay, AttStamp)"
        " VALUES (?, ?, ?, ?, ?, ?, '') ON CONFLICT (SN) DO UPDATE SET"
        " LastSeen = excluded.LastSeen, Address = excluded.Address,"
        " Registered = excluded.Registered, PollDelay = excluded.PollDelay",
        rows);
    tx.Commit();
}

void PushStore::SetAttStamp(const std::string& sn, const std::string& stamp) {
    db_->Exec("UPDATE PushSeen SET AttStamp = ? WHERE SN = ?", {stamp, sn});
}

namespace {

std::vector<SeenTerminal> SeenRows(db::Database& db, const std::string& where) {
    std::vector<SeenTerminal> out;
    for (const auto& r : db.Query("SELECT SN, FirstSeen, LastSeen, Address, Registered, PollDelay, AttStamp"
                                  " FROM PushSeen" + where + " ORDER BY SN",
                                  where.empty() ? std::vector<db::Value>{} : std::vector<db::Value>{std::string(kConnPush)})) {
        SeenTerminal s;
        s.serial = db::AsText(r[0]);
        s.firstSeen = db::AsInt(r[1]);
        s.lastSeen = db::AsInt(r[2]);
        s.address = db::AsText(r[3]);
        s.registered = db::AsInt(r[4]) != 0;
        s.delay = static_cast<int>(db::AsInt(r[5]));
        s.attStamp = db::AsText(r[6]);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

std::vector<SeenTerminal> PushStore::Seen() { return SeenRows(*db_, ""); }

std::vector<SeenTerminal> PushStore::Pending() {
    // Against the terminal table as it is now: a terminal added since its
    // last contact is no longer pending.
    return SeenRows(*db_,
                    " WHERE SN NOT IN (SELECT mSN FROM TRmachines WHERE mConnectionType = ? AND mSN IS NOT NULL)");
}

int64_t PushStore::Queue(const std::string& sn, const std::string& command, int64_t now) {
    db::Transaction tx(*db_);
    // The next ID and the row in one go; on a server, other writers of the
    // queue wait meanwhile, so two cannot take the same ID.
    if (db_->engine() == db::Engine::kPostgres) db_->Exec("LOCK TABLE PushCommands IN EXCLUSIVE MODE");
    const auto rows = db_->Query(
        "INSERT INTO PushCommands (ID, SN, Command, State, Queued)"
        " VALUES ((SELECT COALESCE(MAX(ID), 0) + 1 FROM PushCommands), ?, ?, 0, ?) RETURNING ID",
        {sn, command, now});
    tx.Commit();
    return db::AsInt(rows.at(0).at(0));
}

std::vector<QueuedCommand> PushStore::TakeQueued(const std::string& sn, size_t max, int64_t now) {
    std::vector<QueuedCommand> out;
    // A read first: nearly every poll finds nothing, and a read takes no lock.
    if (db_->Query("SELECT 1 FROM PushCommands WHERE SN = ? AND State = 0 LIMIT 1", {sn}).empty()) return out;
    db::Transaction tx(*db_);
    for (const auto& r : db_->Query("SELECT ID, Command FROM PushCommands WHERE SN = ? AND State = 0 ORDER BY ID LIMIT ?",
                                    {sn, static_cast<int64_t>(max)})) {
        QueuedCommand c;
        c.id = db::AsInt(r[0]);
        c.serial = sn;
        c.command = db::AsText(r[1]);
        c.state = CommandState::kSent;
        db_->Exec("UPDATE PushCommands SET State = 1, Sent = ? WHERE ID = ?", {now, c.id});
        out.push_back(std::move(c));
    }
    tx.Commit();
    return out;
}

bool PushStore::Complete(const std::string& sn, int64_t id, int returnCode, const std::string& detail, int64_t now) {
    db::Transaction tx(*db_);
    if (db_->Query("SELECT 1 FROM PushCommands WHERE ID = ? AND SN = ?", {id, sn}).empty()) return false;
    db_->Exec("UPDATE PushCommands SET State = 2, Done = ?, ReturnCode = ?, Detail = ? WHERE ID = ?",
              {now, int64_t{returnCode}, detail, id});
    tx.Commit();
    return true;
}

std::optional<QueuedCommand> PushStore::Command(int64_t id) {
    const auto rows = db_->Query("SELECT ID, SN, Command, State, ReturnCode, Detail FROM PushCommands WHERE ID = ?", {id});
    if (rows.empty()) return std::nullopt;
    const auto& r = rows.front();
    QueuedCommand c;
    c.id = db::AsInt(r[0]);
    c.serial = db::AsText(r[1]);
    c.command = db::AsText(r[2]);
    c.state = static_cast<CommandState>(db::AsInt(r[3]));
    c.returnCode = static_cast<int>(db::AsInt(r[4]));
    c.detail = db::AsText(r[5]);
    return c;
}

namespace {

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool HasControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::string Two(int v) {
    std::string s = std::to_string(v);
    if (s.size() < 2) s.insert(s.begin(), '0');
    return s;
}

constexpr size_t kMaxPinLength = 24;

}  // namespace

std::string SetDateTimeCommand(long long unixSeconds) {
    // The terminal keeps local wall-clock time, as the PC shows it.
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    return "SET OPTIONS DateTime=" + std::to_string(local.tm_year + 1900) + "-" + Two(local.tm_mon + 1) + "-" +
           Two(local.tm_mday) + " " + Two(local.tm_hour) + ":" + Two(local.tm_min) + ":" + Two(local.tm_sec);
}

std::optional<std::string> UserUpdateCommand(const std::string& pin, const std::string& name, int privilege,
                                             const std::string& password, const std::string& card) {
    if (!AllDigits(pin) || pin.size() > kMaxPinLength) return std::nullopt;
    if (HasControl(name) || HasControl(password) || HasControl(card)) return std::nullopt;
    if (privilege < 0 || privilege > 14) return std::nullopt;
    return "DATA UPDATE USERINFO PIN=" + pin + "\tName=" + name + "\tPri=" + std::to_string(privilege) +
           "\tPasswd=" + password + "\tCard=" + card;
}

std::optional<std::string> UserDeleteCommand(const std::string& pin) {
    if (!AllDigits(pin) || pin.size() > kMaxPinLength) return std::nullopt;
    return "DATA DELETE USERINFO PIN=" + pin;
}

}  // namespace varnel::push

namespace varnel {

bool QueuePushClock(const std::string& serial) {
    try {
        push::PushStore store(AppFolder());
        store.Queue(serial, push::SetDateTimeCommand(std::time(nullptr)), std::time(nullptr));
        return true;
    } catch (const ProcessingError& e) {
        WriteLog("Cannot queue the date and time for push terminal " + serial + ": " + e.what());
        return false;
    }
}

}  // namespace varnel

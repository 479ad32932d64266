#include "people/user_transfer.h"

#include <algorithm>
#include <map>

#include "sdk/zk/zk_client.h"
#include "sdk/zk/zk_error_words.h"
#include "sdk/zk/zk_templates.h"
#include "sdk/zk/zk_user_records.h"

namespace varnel {

namespace {

// How often one terminal may drop and be reached again within one write.
constexpr int kReconnects = 3;

std::string LastWords(zk::ZkClient& zk) {
    int32_t code = 0;
    zk.zkLastError(code);
    return zk::ErrorWords(code);
}

bool Open(zk::ZkClient& zk, const TransferTerminal& t, std::string& why) {
    if (t.link.family != 0) {
        why = "not a ZK terminal";
        return false;
    }
    if (OpenZkSession(zk, t.link)) return true;
    why = "cannot connect: " + LastWords(zk);
    return false;
}

// The terminal's users with their templates, as StoredUser values.
bool ReadContent(zk::ZkClient& zk, TerminalContent& out, std::vector<zk::UserRecord>* records = nullptr) {
    out.users.clear();
    if (!zk.zkGetFingerVersion(out.fpVersion)) {
        // A terminal without the option has no version to compare: only a
        // lost connection is a failure here.
        if (!zk.IsConnected()) {
            out.why = "cannot read the fingerprint algorithm version: " + LastWords(zk);
            return false;
        }
        out.fpVersion.clear();
    }
    std::vector<zk::UserRecord> users;
    std::vector<zk::TemplateRecord> templates;
    if (!zk.ReadUsersAndTemplates(users, templates)) {
        out.why = "cannot read the users and templates: " + LastWords(zk);
        return false;
    }
    std::map<uint16_t, size_t> bySerial;
    out.users.reserve(users.size());
    for (const auto& u : users) {
        StoredUser s;
        s.enrollment = u.enrollment;
        s.name = u.name;
        s.password = u.password;
        s.privilege = u.privilege;
        s.enabled = u.enabled;
        s.card = u.card;
        s.fpVersion = out.fpVersion;
        bySerial[u.serial] = out.users.size();
        out.users.push_back(std::move(s));
    }
    for (auto& t : templates) {
        auto it = bySerial.find(t.serial);
        if (it == bySerial.end()) continue;  // a template of no listed user
        StoredFinger f;
        f.finger = t.finger;
        f.flag = t.flag;
        f.data = std::move(t.data);
        out.users[it->second].fingers.push_back(std::move(f));
    }
    for (auto& u : out.users)
        std::sort(u.fingers.begin(), u.fingers.end(), [](const StoredFinger& a, const StoredFinger& b) { return a.finger < b.finger; });
    if (records) *records = std::move(users);
    out.ok = true;
    return true;
}

bool SameFields(const StoredUser& a, const StoredUser& b) {
    return a.name == b.name && a.password == b.password && a.privilege == b.privilege && a.enabled == b.enabled &&
           a.card == b.card;
}

const StoredFinger* FingerOf(const StoredUser& u, int32_t finger) {
    for (const auto& f : u.fingers)
        if (f.finger == finger) return &f;
    return nullptr;
}

bool SameFinger(const StoredFinger* have, const StoredFinger& want) {
    return have && have->flag == want.flag && have->data == want.data;
}

// One terminal being written: its session, its users as read, and the
// serial numbers they have.
class TargetWriter {
public:
    TargetWriter(const TransferTerminal& to, TerminalReport& report) : to_(to), report_(report) {}

    bool Start() {
        std::string why;
        if (!Open(zk_, to_, why)) {
            report_.why = why;
            return false;
        }
        if (!zk_.AskKind(tft_)) {
            report_.why = "cannot ask the terminal's kind: " + LastWords(zk_);
            return false;
        }
        if (!Reload()) return false;
        report_.reached = true;
        report_.fpVersion = content_.fpVersion;
        holding_ = true;
        zk_.zkDisableDevice(0);
        return zk_.IsConnected();
    }

    void Finish() {
        if (!zk_.IsConnected()) return;
        zk_.RefreshData();
        zk_.zkEnableDevice(0);
        zk_.zkDisconnect();
    }

    const std::string& Version() const { return content_.fpVersion; }
    bool Tft() const { return tft_; }

    // Writes `u` (fingers already chosen); the report line for him.
    UserReport Write(const StoredUser& u) {
        UserReport r;
        r.enrollment = u.enrollment;
        // Dropped after the user before was done: reach it again first.
        if (!zk_.IsConnected() && !Reconnect(r, false)) return r;
        for (int attempt = 0;; ++attempt) {
            const StoredUser* have = Find(u.enrollment);
            bool same = have && SameFields(*have, u);
            for (const auto& f : u.fingers) same = same && SameFinger(FingerOf(*have, f.finger), f);
            if (same) {
                r.outcome = attempt == 0 ? UserOutcome::kSkipped : UserOutcome::kWritten;
                r.fingers = u.fingers.size();
                return r;
            }
            if (attempt > 0 && have) {
                // Dropped mid-write and reached again: what is there is not
                // whole; it goes, then the user is written again.
                if (!zk_.zkDeleteUserText(0, u.enrollment, 0)) {
                    if (!Reconnect(r)) return r;
                    continue;
                }
                if (!Reload()) {
                    if (!Reconnect(r)) return r;
                    continue;
                }
                have = nullptr;
            }
            size_t written = 0;
            if (WriteOnce(u, have, written)) {
                r.outcome = UserOutcome::kWritten;
                r.fingers = written;
                if (attempt > 0) r.why = "written whole after the terminal dropped";
                return r;
            }
            if (zk_.IsConnected()) {
                r.outcome = UserOutcome::kRefused;
                r.why = "the terminal refused the write: " + LastWords(zk_);
                // A refused template leaves a user without it: not whole.
                if (!have && Find(u.enrollment)) zk_.zkDeleteUserText(0, u.enrollment, 0);
                Reload();
                return r;
            }
            if (!Reconnect(r)) return r;
            if (attempt >= kReconnects) {
                // It keeps dropping: a part of him must not stay.
                r.outcome = UserOutcome::kRefused;
                const bool gone = !Find(u.enrollment) || (zk_.zkDeleteUserText(0, u.enrollment, 0) && Reload());
                r.why = "the terminal dropped during the write " + std::to_string(kReconnects + 1) + " times; " +
                        (gone ? "the user is not on it" : "the user may be on it partly");
                return r;
            }
        }
    }

    // Dropped and not reached again: nothing more is tried.
    bool Dead() const { return dead_; }

private:
    const StoredUser* Find(const std::string& number) const {
        auto it = index_.find(number);
        return it == index_.end() ? nullptr : &content_.users[it->second];
    }

    bool Reload() {
        if (!ReadContent(zk_, content_, &records_)) {
            report_.why = content_.why;
            return false;
        }
        index_.clear();
        highest_ = 0;
        for (size_t i = 0; i < content_.users.size(); ++i) index_[content_.users[i].enrollment] = i;
        serial_.clear();
        for (const auto& rec : records_) {
            serial_[rec.enrollment] = rec.serial;
            highest_ = std::max(highest_, rec.serial);
        }
        // The read (and a delete before it) ends with the terminal enabled;
        // the batch keeps it disabled to its end.
        if (holding_) zk_.zkDisableDevice(0);
        return zk_.IsConnected();
    }

    // The terminal dropped: reach it again and see what it holds. False
    // (with the report line said) when it cannot be reached; `inFlight`: a
    // write of this user had begun.
    bool Reconnect(UserReport& r, bool inFlight = true) {
        std::string why;
        zk_.zkDisconnect();
        if (!Open(zk_, to_, why) || !Reload()) {
            if (why.empty()) why = report_.why;
            dead_ = true;
            report_.why = "dropped during the write and not reached again (" + why + ")";
            r.outcome = UserOutcome::kRefused;
            r.why = inFlight ? "the terminal dropped during the write and could not be reached again (" + why +
                                   "); the user may be on it partly"
                             : "not written: " + report_.why;
            return false;
        }
        return zk_.IsConnected();
    }

    bool WriteOnce(const StoredUser& u, const StoredUser* have, size_t& written) {
        zk::UserRecord rec;
        rec.enrollment = u.enrollment;
        rec.name = u.name;
        rec.password = u.password;
        rec.privilege = u.privilege;
        rec.enabled = u.enabled;
        rec.card = u.card;
        auto known = serial_.find(u.enrollment);
        if (have && known != serial_.end()) {
            rec.serial = known->second;
        } else {
            if (highest_ == 0xFFFF) return false;
            rec.serial = static_cast<uint16_t>(highest_ + 1);
        }
        if (!have || !SameFields(*have, u)) {
            if (!zk_.WriteUserRecord(rec)) return false;
        }
        if (!have) {
            highest_ = rec.serial;
            serial_[u.enrollment] = rec.serial;
            index_[u.enrollment] = content_.users.size();
            StoredUser placed = u;
            placed.fingers.clear();
            content_.users.push_back(std::move(placed));
            have = &content_.users.back();
        }
        for (const auto& f : u.fingers) {
            if (SameFinger(FingerOf(*have, f.finger), f)) continue;
            zk::TemplateRecord t;
            t.serial = rec.serial;
            t.finger = static_cast<uint8_t>(f.finger);
            t.flag = static_cast<uint8_t>(f.flag);
            t.data = f.data;
            if (!zk_.WriteTemplate(t)) return false;
            ++written;
        }
        // What the terminal now holds for him, for a later comparison.
        StoredUser& now = content_.users[index_[u.enrollment]];
        const std::vector<StoredFinger> keep = now.fingers;
        now = u;
        for (const auto& f : keep)
            if (!FingerOf(now, f.finger)) now.fingers.push_back(f);
        return true;
    }

    const TransferTerminal& to_;
    TerminalReport& report_;
    zk::ZkClient zk_;
    bool tft_ = false;
    TerminalContent content_;
    std::vector<zk::UserRecord> records_;
    std::map<std::string, size_t> index_;
    std::map<std::string, uint16_t> serial_;
    uint16_t highest_ = 0;
    bool dead_ = false;
    bool holding_ = false;  // the batch keeps the terminal disabled
};

// Why user `u` cannot be an entry of the terminal's form; "" when he can.
std::string FormRefusal(const StoredUser& u, bool tft) {
    zk::UserRecord rec;
    rec.serial = 1;
    rec.enrollment = u.enrollment;
    rec.name = u.name;
    rec.password = u.password;
    rec.privilege = u.privilege;
    rec.enabled = u.enabled;
    rec.card = u.card;
    std::vector<uint8_t> entry;
    if (zk::EncodeUser(rec, tft, entry)) return "";
    return tft ? "the user does not fit a TFT terminal's user entry"
               : "the user does not fit an LCD terminal's user entry (number 1-2147483647, name up to 8 bytes, "
                 "password up to 5)";
}

}  // namespace

size_t TerminalReport::Count(UserOutcome o) const {
    return static_cast<size_t>(std::count_if(users.begin(), users.end(), [o](const UserReport& r) { return r.outcome == o; }));
}

TerminalContent ReadTerminalContent(const TransferTerminal& t) {
    TerminalContent c;
    zk::ZkClient zk;
    if (!Open(zk, t, c.why)) return c;
    ReadContent(zk, c);
    zk.zkDisconnect();
    return c;
}

TerminalReport WriteUsersTo(const TransferTerminal& to, const std::vector<StoredUser>& users, bool noFingers,
                            const std::string& source) {
    TerminalReport report;
    report.terminal = to.name;
    TargetWriter writer(to, report);
    if (!writer.Start()) {
        report.reached = false;
        for (const auto& u : users) {
            if (std::any_of(report.users.begin(), report.users.end(),
                            [&](const UserReport& r) { return r.enrollment == u.enrollment; }))
                continue;
            report.users.push_back({u.enrollment, UserOutcome::kRefused, 0, "terminal not reached: " + report.why});
        }
        return report;
    }
    // One line per enrollment number, in the order given.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const StoredUser*>> versions;
    for (const auto& u : users) {
        auto& list = versions[u.enrollment];
        if (list.empty()) order.push_back(u.enrollment);
        list.push_back(&u);
    }
    for (const auto& number : order) {
        UserReport r;
        r.enrollment = number;
        if (writer.Dead()) {
            r.why = "not written: " + report.why;
            report.users.push_back(std::move(r));
            continue;
        }
        const auto& list = versions[number];
        const StoredUser* pick = nullptr;
        for (const StoredUser* u : list)
            if (u->fpVersion == writer.Version()) pick = u;
        if (!pick) {
            pick = list.front();
            for (const StoredUser* u : list)
                if (u->fingers.empty()) pick = u;
        }
        StoredUser want = *pick;
        if (noFingers) want.fingers.clear();
        if (!want.fingers.empty() && want.fpVersion != writer.Version()) {
            std::string versionsHeld;
            for (const StoredUser* u : list) versionsHeld += (versionsHeld.empty() ? "" : ", ") + u->fpVersion;
            r.why = "fingerprint algorithm version " + versionsHeld + " " + source + ", " +
                    (writer.Version().empty() ? "none" : writer.Version()) + " on " + to.name +
                    ": the templates do not fit (--no-fingers copies the user without them)";
            report.users.push_back(std::move(r));
            continue;
        }
        if (std::string why = FormRefusal(want, writer.Tft()); !why.empty()) {
            r.why = why;
            report.users.push_back(std::move(r));
            continue;
        }
        report.users.push_back(writer.Write(want));
    }
    writer.Finish();
    return report;
}

std::vector<TerminalReport> CopyUsers(const TransferTerminal& from, const std::vector<TransferTerminal>& to,
                                      const TransferOptions& options, TerminalContent& source) {
    source = ReadTerminalContent(from);
    std::vector<TerminalReport> reports;
    if (!source.ok) return reports;
    std::vector<StoredUser> chosen;
    std::vector<std::string> missing;
    if (options.numbers.empty()) {
        chosen = std::move(source.users);
    } else {
        for (const auto& n : options.numbers) {
            auto it = std::find_if(source.users.begin(), source.users.end(), [&](const StoredUser& u) { return u.enrollment == n; });
            if (it == source.users.end()) missing.push_back(n);
            else chosen.push_back(std::move(*it));
        }
    }
    source.users.clear();
    for (const auto& t : to) {
        TerminalReport r = WriteUsersTo(t, chosen, options.noFingers, "on " + from.name);
        for (const auto& n : missing) r.users.push_back({n, UserOutcome::kRefused, 0, "not on " + from.name});
        reports.push_back(std::move(r));
    }
    return reports;
}

TerminalContent PullUsers(const TransferTerminal& t, db::Database& db) {
    TerminalContent c = ReadTerminalContent(t);
    if (c.ok) StoreUsers(db, c.users);
    return c;
}

TerminalReport RestoreUsers(const TransferTerminal& t, db::Database& db, const TransferOptions& options) {
    const std::vector<StoredUser> stored = LoadStoredUsers(db, options.numbers);
    TerminalReport r = WriteUsersTo(t, stored, options.noFingers, "in the database");
    for (const auto& n : options.numbers) {
        if (std::none_of(stored.begin(), stored.end(), [&](const StoredUser& u) { return u.enrollment == n; }))
            r.users.push_back({n, UserOutcome::kRefused, 0, "not in the database"});
    }
    return r;
}

std::string OutcomeText(const UserReport& r) {
    switch (r.outcome) {
        case UserOutcome::kWritten:
            return "written (" + std::to_string(r.fingers) + (r.fingers == 1 ? " finger)" : " fingers)") +
                   (r.why.empty() ? "" : ": " + r.why);
        case UserOutcome::kSkipped:
            return "skipped (already there, same templates)";
        case UserOutcome::kRefused:
            return "refused: " + r.why;
    }
    return "";
}

std::string ReportLines(const TerminalReport& r) {
    std::string out;
    for (const auto& u : r.users) out += r.terminal + "\t" + u.enrollment + "\t" + OutcomeText(u) + "\n";
    out += r.terminal + ": " + std::to_string(r.Count(UserOutcome::kWritten)) + " written, " +
           std::to_string(r.Count(UserOutcome::kSkipped)) + " skipped, " +
           std::to_string(r.Count(UserOutcome::kRefused)) + " refused" + (r.why.empty() ? "" : "; " + r.why) + "\n";
    return out;
}

std::vector<TransferTerminal> ZkTerminalsOf(const std::vector<TerminalRow>& rows) {
    std::vector<TransferTerminal> out;
    for (const auto& row : rows) {
        TransferTerminal t;
        t.name = row.Text(kColName);
        t.link = TerminalOfRow(row);
        if (t.link.family == 0) out.push_back(std::move(t));
    }
    return out;
}

}  // namespace varnel

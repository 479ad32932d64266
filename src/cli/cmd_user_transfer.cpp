// varnel-cli users T pull | users copy FROM TO... | users restore T: employees
// and their fingerprint templates between terminals and the database table.
// Templates are never printed: only counts and sizes.
#include "cmd_user_transfer.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app_folder.h"
#include "cli_args.h"
#include "db/database.h"
#include "people/user_transfer.h"
#include "terminal_arg.h"
#include "terminals/terminal_db.h"
#include "terminals/terminal_table.h"

namespace varnel::cli {
namespace {

struct Words {
    std::vector<std::string> positional;
    std::vector<std::string> numbers;
    bool noFingers = false;
};

// "--number N [N...]" (or "--number=N", repeatable) and "--no-fingers".
bool SplitWords(const std::vector<std::string>& words, Words& out, std::string& error) {
    bool inNumbers = false;
    for (const auto& w : words) {
        if (w == "--number") {
            inNumbers = true;
            continue;
        }
        if (w.rfind("--number=", 0) == 0) {
            out.numbers.push_back(w.substr(9));
            inNumbers = false;
            continue;
        }
        if (w == "--no-fingers") {
            out.noFingers = true;
            inNumbers = false;
            continue;
        }
        if (w.rfind("--", 0) == 0) {
            error = "unknown option " + w;
            return false;
        }
        if (inNumbers) out.numbers.push_back(w);
        else out.positional.push_back(w);
    }
    for (const auto& n : out.numbers) {
        if (n.empty() || n.size() > 23) {
            error = "--number takes enrollment numbers";
            return false;
        }
    }
    if (inNumbers && out.numbers.empty()) {
        error = "--number needs at least one number";
        return false;
    }
    return true;
}

bool Resolve(const std::string& sub, const TerminalTable& table, const std::string& t, TransferTerminal& out) {
    auto rec = ResolveTerminal(sub, table, t);
    if (!rec) return false;
    out.name = rec->fields.name;
    out.link = TerminalOfRow(ListRowOf(*rec));
    if (rec->fields.suprema == "1") {
        Failure(sub, "terminal '" + rec->fields.name + "' is no ZK terminal");
        return false;
    }
    return true;
}

// Where the terminal table is: the folder's file, or the server when one is set.
std::unique_ptr<db::Database> OpenTable() { return OpenTerminalDatabase(); }

// One line per user, then the terminal's counts; true when nothing was
// refused and the terminal was reached.
bool PrintReport(const TerminalReport& r) {
    std::fputs(ReportLines(r).c_str(), stdout);
    std::fflush(stdout);
    return r.reached && r.Count(UserOutcome::kRefused) == 0 && r.why.empty();
}

}  // namespace

int RunUserTransfer(const std::vector<std::string>& words) {
    Words w;
    std::string error;
    if (!SplitWords(words, w, error)) return UsageError("users", error);
    const auto& pos = w.positional;
    TerminalTable table;
    if (pos.size() == 2 && pos[1] == "pull") {
        if (!w.numbers.empty() || w.noFingers) return UsageError("users", "pull takes no options");
        TransferTerminal t;
        if (!Resolve("users", table, pos[0], t)) return 1;
        try {
            auto db = OpenTable();
            const TerminalContent c = PullUsers(t, *db);
            if (!c.ok) return Failure("users", "terminal '" + t.name + "': " + c.why);
            size_t fingers = 0, bytes = 0;
            for (const auto& u : c.users) {
                fingers += u.fingers.size();
                for (const auto& f : u.fingers) bytes += f.data.size();
            }
            std::printf("%s: %zu users, %zu templates (%zu bytes, algorithm version %s) kept in the database\n",
                        t.name.c_str(), c.users.size(), fingers, bytes, c.fpVersion.empty() ? "none" : c.fpVersion.c_str());
            return 0;
        } catch (const db::DbError& e) {
            return Failure("users", std::string("the database: ") + e.what());
        }
    }
    if (!pos.empty() && pos[0] == "copy") {
        if (pos.size() < 3) return UsageError("users", "copy needs FROM and at least one TO");
        TransferTerminal from;
        if (!Resolve("users", table, pos[1], from)) return 1;
        std::vector<TransferTerminal> to;
        for (size_t i = 2; i < pos.size(); ++i) {
            TransferTerminal t;
            if (!Resolve("users", table, pos[i], t)) return 1;
            if (t.name == from.name) return UsageError("users", "a terminal cannot be copied onto itself");
            to.push_back(std::move(t));
        }
        TransferOptions options{w.numbers, w.noFingers};
        TerminalContent source;
        const auto reports = CopyUsers(from, to, options, source);
        if (!source.ok) return Failure("users", "terminal '" + from.name + "': " + source.why);
        bool clean = true;
        for (const auto& r : reports) clean = PrintReport(r) && clean;
        return clean ? 0 : 1;
    }
    if (!pos.empty() && pos[0] == "restore") {
        if (pos.size() != 2) return UsageError("users", "restore takes one terminal");
        if (w.noFingers) return UsageError("users", "restore writes what the database holds; --no-fingers goes with copy");
        TransferTerminal t;
        if (!Resolve("users", table, pos[1], t)) return 1;
        try {
            auto db = OpenTable();
            const TerminalReport r = RestoreUsers(t, *db, TransferOptions{w.numbers, false});
            return PrintReport(r) ? 0 : 1;
        } catch (const db::DbError& e) {
            return Failure("users", std::string("the database: ") + e.what());
        }
    }
    return UsageError("users", "expected T pull, copy FROM TO... or restore T");
}

bool IsUserTransfer(const std::vector<std::string>& words) {
    if (words.empty()) return false;
    if (words[0] == "copy" || words[0] == "restore") return true;
    return words.size() == 2 && words[1] == "pull";
}

}  // namespace varnel::cli

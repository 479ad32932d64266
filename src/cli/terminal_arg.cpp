#include "terminal_arg.h"

#include <algorithm>

#include "cli_args.h"

namespace varnel::cli {

namespace {

// How a T chosen by option travels to ResolveTerminal: a word no terminal
// name can start with (names hold no control characters).
constexpr char kById[] = "\x1fid:";
constexpr char kByName[] = "\x1fname:";

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

// Removes "--opt VALUE" or "--opt=VALUE" from `words`; the value, or
// nullopt when absent. A missing value is left for the parser to report.
std::optional<std::string> Take(std::vector<std::string>& words, const std::string& opt) {
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--") break;
        if (words[i] == opt && i + 1 < words.size()) {
            std::string v = words[i + 1];
            words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 2);
            return v;
        }
        if (StartsWith(words[i], opt + "=")) {
            std::string v = words[i].substr(opt.size() + 1);
            words.erase(words.begin() + static_cast<long>(i));
            return v;
        }
    }
    return std::nullopt;
}

}  // namespace

void TakeTerminalChoice(const std::string& sub, std::vector<std::string>& words) {
    static const char* const kTakesT[] = {"info", "command", "users", "events", "enroll", "workcodes", "terminal"};
    if (std::find(std::begin(kTakesT), std::end(kTakesT), sub) == std::end(kTakesT)) return;
    // Where T stands: first, or after "edit"/"delete" for "terminal".
    size_t at = 0;
    bool nameIsOurs = sub == "enroll";
    if (sub == "terminal") {
        const auto action = std::find_if(words.begin(), words.end(), [](const std::string& w) {
            return w == "edit" || w == "delete";
        });
        if (action == words.end()) return;
        at = static_cast<size_t>(action - words.begin()) + 1;
        nameIsOurs = *action == "edit";
    }
    if (sub == "users") nameIsOurs = std::find(words.begin(), words.end(), "add") != words.end();
    std::string chosen;
    if (auto id = Take(words, "--id")) {
        chosen = kById + *id;
    } else if (!nameIsOurs) {
        if (auto name = Take(words, "--name")) chosen = kByName + *name;
    }
    if (chosen.empty()) return;
    at = std::min(at, words.size());
    words.insert(words.begin() + static_cast<long>(at), chosen);
}

std::optional<TerminalRecord> ResolveTerminal(const std::string& sub, const TerminalTable& table,
                                              const std::string& t) {
    std::vector<TerminalRecord> rows;
    std::string shown = t;
    if (StartsWith(t, kById)) {
        shown = t.substr(sizeof kById - 1);
        const bool digits = !shown.empty() && shown.size() <= 18 &&
                            shown.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) throw ExitWith{UsageError(sub, "--id needs a terminal's ID (digits), not '" + shown + "'")};
        if (auto r = table.ById(std::stoll(shown))) rows.push_back(*r);
        if (rows.empty()) {
            Failure(sub, "no terminal has the ID " + shown);
            return std::nullopt;
        }
        return rows.front();
    }
    if (StartsWith(t, kByName)) {
        shown = t.substr(sizeof kByName - 1);
        rows = table.ByName(shown);
    } else {
        rows = table.Find(t);
        // The ID of one row and the name of another: neither is a safe guess.
        if (rows.size() == 1 && rows.front().fields.name != t) {
            for (const auto& other : table.ByName(t)) {
                if (other.id == rows.front().id) continue;
                throw ExitWith{UsageError(sub, "'" + t + "' is ambiguous: the ID of terminal '" +
                                                   rows.front().fields.name + "' and the name of terminal ID " +
                                                   std::to_string(other.id) + "; give --id " + t + " or --name " +
                                                   t)};
            }
        }
    }
    if (rows.empty()) {
        Failure(sub, "no terminal has the ID or the name '" + shown + "'");
        return std::nullopt;
    }
    if (rows.size() > 1) {
        std::string ids;
        for (const auto& r : rows) ids += (ids.empty() ? "" : ", ") + std::to_string(r.id);
        Failure(sub, "several terminals are named '" + shown + "' (IDs " + ids + "); give --id");
        return std::nullopt;
    }
    return rows.front();
}

}  // namespace varnel::cli

// varnel-cli terminals | terminal add | edit | delete: the terminal table,
// with the same checks as the management window's Save.
#include <cstdio>
#include <ctime>

#include "app/app_folder.h"
#include "app/errors.h"
#include "cli_args.h"
#include "json_out.h"
#include "secret_input.h"
#include "subcommand.h"
#include "terminal_arg.h"
#include "terminals/push_store.h"
#include "terminals/terminal_comm_key.h"
#include "terminals/terminal_table.h"

namespace varnel::cli {
namespace {

constexpr const char* kColumnNames[] = {"ID",  "mName",   "mID",    "mConnectionType", "mIP",
                                        "mCom", "mComBPS", "mActive", "isSuprema",      "mRecords",
                                        "mSN",  "mSite"};

std::vector<std::string> Columns(const TerminalRecord& r) {
    const TerminalFields& f = r.fields;
    return {std::to_string(r.id), f.name, f.machine, f.connectionType, f.ip, f.com, f.baud, f.active, f.suprema,
            r.records, f.serial, f.site};
}

std::string WhenText(int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm local{};
    ::localtime_r(&tt, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Push terminals that called but are in no row: serial, address, first and last call.
int PrintPending(bool json) {
    push::PushStore store(AppFolder());
    const auto rows = store.Pending();
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& s : rows)
            list.push_back({{"SN", s.serial}, {"address", s.address}, {"firstSeen", WhenText(s.firstSeen)},
                            {"lastSeen", WhenText(s.lastSeen)}});
        PrintJson(list);
        return 0;
    }
    std::puts("SN	address	first seen	last seen");
    for (const auto& s : rows)
        std::printf("%s\t%s\t%s\t%s\n", s.serial.c_str(), s.address.c_str(), WhenText(s.firstSeen).c_str(),
                    WhenText(s.lastSeen).c_str());
    std::fflush(stdout);
    return 0;
}

int RunTerminals(const std::vector<std::string>& words) {
    std::string error;
    auto args = Args::Parse(words, {}, {"--json", "--pending"}, error);
    if (!args) return UsageError("terminals", error);
    if (!args->Positional().empty()) return UsageError("terminals", "unexpected " + args->Positional().front());
    try {
        if (args->Has("--pending")) return PrintPending(args->Has("--json"));
        TerminalTable table;
        const auto rows = table.All();
        if (args->Has("--json")) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& r : rows) {
                nlohmann::ordered_json o = nlohmann::ordered_json::object();
                const auto cells = Columns(r);
                o["ID"] = r.id;
                for (size_t c = 1; c < cells.size(); ++c) o[kColumnNames[c]] = cells[c];
                list.push_back(std::move(o));
            }
            PrintJson(list);
            return 0;
        }
        auto line = [](const std::vector<std::string>& cells) {
            std::string out;
            for (size_t c = 0; c < cells.size(); ++c) out += (c ? "\t" : "") + cells[c];
            std::puts(out.c_str());
        };
        line(std::vector<std::string>(std::begin(kColumnNames), std::end(kColumnNames)));
        for (const auto& r : rows) line(Columns(r));
        std::fflush(stdout);
        return 0;
    } catch (const ProcessingError& e) {
        return Failure("terminals", e.what());
    }
}

const std::vector<std::string> kValued = {"--name", "--number", "--ip",       "--serial", "--usb",
                                          "--baud", "--comm-key", "--push", "--site"};
const std::vector<std::string> kFlags = {"--suprema", "--zk", "--inactive", "--active"};

// Applies the options to `f`; an error text when they do not fit together.
std::string ApplyOptions(const Args& a, TerminalFields& f, bool adding) {
    int ways = a.Has("--ip") + a.Has("--serial") + a.Has("--usb") + a.Has("--push");
    if (ways > 1) return "give only one of --ip, --serial, --usb and --push";
    if (adding) {
        if (!a.Has("--name")) return "--name is missing";
        if (!a.Has("--number")) return "--number is missing";
        if (ways == 0) return "give --ip ADDR[:PORT], --serial COM, --usb COM or --push SN";
    }
    if (a.Has("--suprema") && a.Has("--zk")) return "give --suprema or --zk, not both";
    if (a.Has("--active") && a.Has("--inactive")) return "give --active or --inactive, not both";
    if (auto v = a.Value("--name")) f.name = *v;
    if (auto v = a.Value("--number")) f.machine = *v;
    if (auto v = a.Value("--ip")) {
        f.connectionType = kConnNetwork;
        f.ip = *v;
    }
    if (auto v = a.Value("--serial")) {
        f.connectionType = kConnSerial;
        f.com = *v;
    }
    if (auto v = a.Value("--usb")) {
        f.connectionType = kConnUsb;
        f.com = *v;
    }
    if (auto v = a.Value("--push")) {
        f.connectionType = kConnPush;
        f.serial = *v;
    }
    if (auto v = a.Value("--baud")) f.baud = *v;
    if (auto v = a.Value("--site")) f.site = *v;
    if (f.connectionType != kConnNetwork && (a.Has("--serial") || a.Has("--usb"))) {
        if (f.baud.empty()) return "--serial and --usb need --baud BPS";
    }
    if (a.Has("--suprema")) f.suprema.assign(1, '1');
    if (a.Has("--zk")) f.suprema.assign(1, '0');
    if (a.Has("--inactive")) f.active.assign(1, '0');
    if (a.Has("--active")) f.active.assign(1, '1');
    return {};
}

// --comm-key: the key as stored (empty: none), nullopt when not given;
// `error` says what is wrong with a given one. "-" reads it from stdin.
std::optional<std::string> CommKeyOption(const Args& a, std::string& error) {
    auto v = a.Value("--comm-key");
    if (!v) return std::nullopt;
    std::string text = *v;
    if (text == "-") {
        auto line = ReadSecretLine("communication key: ");
        if (!line) {
            error = "--comm-key -: no key on standard input";
            return std::nullopt;
        }
        text = *line;
    }
    auto key = NormalizeCommKey(text);
    // The text is not repeated: it may be the key, mistyped.
    if (!key) error = "--comm-key: a number 0-999999 (0 removes the key)";
    return key;
}

// The field refusal as the window words it, and which option it means.
int Refused(const FieldRefusal& r) {
    const char* option = "";
    switch (r.field) {
        case TerminalField::Name: option = "--name: not blank, at most 50 letters, no control characters"; break;
        case TerminalField::Machine: option = "--number: a whole number 1-254, digits only"; break;
        case TerminalField::Ip:
            option = "--ip: an IPv4 or IPv6 address or a host name, with an optional :PORT 1-65535";
            break;
        case TerminalField::Com: option = "--serial/--usb: a port number 1-255 or a /dev/ path"; break;
        case TerminalField::Baud:
            option = "--baud: 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200";
            break;
        case TerminalField::Serial: option = "--push: 1-40 letters, digits, '-' or '_'"; break;
        case TerminalField::Site: option = "--site: up to 64 bytes, no comma, no control characters"; break;
    }
    return UsageError("terminal", r.Text() + " (" + option + ")");
}

int RunTerminal(const std::vector<std::string>& words) {
    std::string error;
    auto args = Args::Parse(words, kValued, kFlags, error);
    if (!args) return UsageError("terminal", error);
    const auto& pos = args->Positional();
    if (pos.empty()) return UsageError("terminal", "add, edit or delete?");
    const std::string& what = pos[0];
    try {
        if (what == "add") {
            if (pos.size() != 1) return UsageError("terminal", "unexpected " + pos[1]);
            TerminalFields f;
            f.name.clear();
            if (auto why = ApplyOptions(*args, f, true); !why.empty()) return UsageError("terminal", why);
            if (auto refusal = ValidateTerminalFields(f)) return Refused(*refusal);
            const auto key = CommKeyOption(*args, error);
            if (!error.empty()) return UsageError("terminal", error);
            TerminalTable table;
            const int64_t id = table.Insert(f);
            if (key) table.SetCommKey(id, *key);
            std::printf("%lld\n", static_cast<long long>(id));
            std::fflush(stdout);
            return 0;
        }
        if (what == "edit" || what == "delete") {
            if (pos.size() != 2) return UsageError("terminal", what + " needs one terminal (its ID or name)");
            const bool editing = what == "edit";
            if (!editing && (args->Has("--name") || args->Has("--number") || args->Has("--ip") ||
                             args->Has("--serial") || args->Has("--usb") || args->Has("--baud") || args->Has("--push") ||
                             args->Has("--suprema") || args->Has("--zk") || args->Has("--active") ||
                             args->Has("--inactive") || args->Has("--comm-key") || args->Has("--site")))
                return UsageError("terminal", "delete takes no options");
            TerminalTable table;
            auto row = ResolveTerminal("terminal", table, pos[1]);
            if (!row) return 1;
            if (!editing) {
                table.Delete(row->id);
                return 0;
            }
            TerminalFields f = row->fields;
            if (words.size() == 2) return UsageError("terminal", "edit: nothing to change");
            if (auto why = ApplyOptions(*args, f, false); !why.empty()) return UsageError("terminal", why);
            if (auto refusal = ValidateTerminalFields(f)) return Refused(*refusal);
            const auto key = CommKeyOption(*args, error);
            if (!error.empty()) return UsageError("terminal", error);
            table.Update(row->id, f);
            if (key) table.SetCommKey(row->id, *key);
            return 0;
        }
        return UsageError("terminal", "unknown action " + what + " (add, edit or delete)");
    } catch (const ProcessingError& e) {
        return Failure("terminal", e.what());
    }
}

const RegisterSubcommand regTerminals{"terminals", RunTerminals,
                                      "varnel-cli terminals [--json]\n"
                                      "    the terminal table: ID, mName, mID, mConnectionType, mIP, mCom,\n"
                                      "    mComBPS, mActive, isSuprema, mRecords, mSN, mSite (tab-separated,\n"
                                      "    or JSON)\n"
                                      "varnel-cli terminals --pending [--json]\n"
                                      "    push terminals that called the receiver but are in no row yet:\n"
                                      "    serial number, address, first and last call\n"};
const RegisterSubcommand regTerminal{
    "terminal", RunTerminal,
    "varnel-cli terminal add --name TEXT --number N (--ip ADDR[:PORT] | --serial COM --baud BPS |\n"
    "                        --usb COM --baud BPS | --push SN) [--suprema] [--inactive]\n"
    "                        [--comm-key KEY|-] [--site NAME]\n"
    "    adds a terminal and prints its new ID; N is 1-254. KEY is the terminal's\n"
    "    communication key (0-999999, 0: none); - reads it from stdin (asked without\n"
    "    echo on a terminal), so that it does not show in the process list.\n"
    "    --push SN: a terminal that calls the receiver (varnel-cli serve) with that\n"
    "    serial number; a key given to it is checked against its pushcommkey.\n"
    "    NAME is the terminal's site: a PC whose config.ini says\n"
    "    [Database] Site=NAME handles it (empty: no site)\n"
    "varnel-cli terminal edit T [any option of add] [--zk] [--active]\n"
    "    changes the given fields only (--zk and --active undo --suprema and --inactive)\n"
    "varnel-cli terminal delete T\n"
    "    T is a terminal's ID or its exact name. Where one terminal's ID is another's\n"
    "    name, T is refused as ambiguous (status 2): choose with --id N (every\n"
    "    subcommand that takes T) or --name TEXT (those without a --name of their\n"
    "    own: info, command, users, events, workcodes, terminal delete), in place\n"
    "    of T. Names take at most 50 letters and no control characters.\n"};

}  // namespace
}  // namespace varnel::cli

#include "cli_args.h"

#include <algorithm>
#include <cstdio>

#include "subcommand.h"

namespace varnel::cli {

namespace {
bool Listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

std::optional<Args> Args::Parse(const std::vector<std::string>& words, const std::vector<std::string>& valued,
                                const std::vector<std::string>& flags, std::string& error) {
    Args a;
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (optionsEnded || w.size() < 2 || w.compare(0, 2, "--") != 0) {
            a.positional_.push_back(w);
            continue;
        }
        if (w == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = w, value;
        bool inlineValue = false;
        if (auto eq = w.find('='); eq != std::string::npos) {
            name = w.substr(0, eq);
            value = w.substr(eq + 1);
            inlineValue = true;
        }
        if (a.Has(name)) {
            error = name + " given twice";
            return std::nullopt;
        }
        if (Listed(valued, name)) {
            if (!inlineValue) {
                if (i + 1 >= words.size()) {
                    error = name + " needs a value";
                    return std::nullopt;
                }
                value = words[++i];
            }
            a.given_.emplace_back(name, value);
        } else if (Listed(flags, name)) {
            if (inlineValue) {
                error = name + " takes no value";
                return std::nullopt;
            }
            a.given_.emplace_back(name, std::string());
        } else {
            error = "unknown option " + name;
            return std::nullopt;
        }
    }
    return a;
}

bool Args::Has(const std::string& option) const {
    return std::any_of(given_.begin(), given_.end(), [&](const auto& g) { return g.first == option; });
}

std::optional<std::string> Args::Value(const std::string& option) const {
    for (const auto& [name, value] : given_)
        if (name == option) return value;
    return std::nullopt;
}

int UsageError(const std::string& sub, const std::string& why) {
    std::fprintf(stderr, "varnel-cli %s: %s\n", sub.c_str(), why.c_str());
    if (const Subcommand* s = FindSubcommand(sub)) std::fprintf(stderr, "usage:\n%s", s->usage);
    std::fflush(stderr);
    return 2;
}

int Failure(const std::string& sub, const std::string& why) {
    std::fprintf(stderr, "varnel-cli %s: %s\n", sub.c_str(), why.c_str());
    std::fflush(stderr);
    return 1;
}

}  // namespace varnel::cli

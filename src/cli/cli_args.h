#pragma once
// Option parsing shared by the subcommands: positional words, "--opt VALUE"
// (or "--opt=VALUE") and plain "--flag" options, each known by name. An
// unknown option, a missing value or an option given twice is a usage error.
#include <optional>
#include <string>
#include <vector>

namespace varnel::cli {

class Args {
public:
    // `valued` lists the options that take a value, `flags` those that do
    // not (names with their leading "--"). "--" ends the options; later words
    // are positional even when they start with "-". nullopt with `error`
    // when the words do not fit.
    static std::optional<Args> Parse(const std::vector<std::string>& words, const std::vector<std::string>& valued,
                                     const std::vector<std::string>& flags, std::string& error);

    const std::vector<std::string>& Positional() const { return positional_; }
    bool Has(const std::string& option) const;
    // The value of a valued option; nullopt when it was not given.
    std::optional<std::string> Value(const std::string& option) const;

private:
    std::vector<std::string> positional_;
    std::vector<std::pair<std::string, std::string>> given_;  // in command-line order
};

// "varnel-cli <sub>: <why>" and the subcommand's usage lines on stderr;
// returns 2, the usage error status.
int UsageError(const std::string& sub, const std::string& why);

// "varnel-cli <sub>: <why>" on stderr; returns 1, the failure status.
int Failure(const std::string& sub, const std::string& why);

}  // namespace varnel::cli

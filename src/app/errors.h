#pragma once
// The two failure kinds that cross procedure boundaries.
#include <stdexcept>
#include <string>

namespace varnel {

// A failure after which the program ends at once ("the program ends at once"):
// its message has already been shown to the operator. Only the top level
// (varnel-cli main, the GUI's main) catches it; it exits with status 1.
class ProgramEnd : public std::runtime_error {
public:
    explicit ProgramEnd(const std::string& why) : std::runtime_error(why) {}
};

// An error an operation reports to its caller, which handles it as its own
// processing error (the download run, the USB import). `code` follows the
// numbering the callers test: 5 is an invalid argument (a field that cannot
// be formatted).
class ProcessingError : public std::runtime_error {
public:
    static constexpr int kInvalidArgument = 5;
    static constexpr int kFileError = 53;
    ProcessingError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace varnel

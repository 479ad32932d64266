// varnel-cli serve: the receiver for terminals that push over HTTP.
#include "cli_args.h"
#include "jobs/push_service.h"
#include "subcommand.h"

namespace varnel::cli {
namespace {

int RunServe(const std::vector<std::string>& words) {
    std::string error;
    auto args = Args::Parse(words, {"--listen"}, {}, error);
    if (!args) return UsageError("serve", error);
    if (!args->Positional().empty()) return UsageError("serve", "unexpected " + args->Positional().front());
    return RunPushService(args->Value("--listen").value_or(""));
}

const RegisterSubcommand regServe{
    "serve", RunServe,
    "varnel-cli serve [--listen ADDR:PORT]\n"
    "    the receiver for ZK terminals in push (ADMS, \"cloud server\") mode, until\n"
    "    SIGTERM; ADDR:PORT defaults to [Push] Listen of config.ini, else\n"
    "    127.0.0.1:8081. Registered terminals' punches go into the records file;\n"
    "    unknown serial numbers are listed by varnel-cli terminals --pending\n"};

}  // namespace
}  // namespace varnel::cli

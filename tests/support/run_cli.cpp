#include "support/run_cli.h"
#include "support/run_cli_input.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <utility>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

extern char** environ;

namespace varnel::test {

namespace {

// `input`: the file varnel-cli reads as stdin, nullptr for nobody at the keyboard.
CliResult Run(const std::string& home, std::vector<std::string> args, const std::string* input) {
    TempFolder scratch;
    const std::string exe = std::string(VARNEL_BIN_DIR) + "/varnel-cli";
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env = {"VARNEL_HOME=" + home};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("VARNEL_HOME=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string inPath = scratch.File("in"), outPath = scratch.File("out"), errPath = scratch.File("err");
    if (input) WriteFile(inPath, *input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nobody at the keyboard unless input is given: a prompt that waited would hang here.
    posix_spawn_file_actions_addopen(&actions, 0, input ? inPath.c_str() : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    CliResult r;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << exe;
        return r;
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

}  // namespace

CliResult RunVarnelCli(const std::string& home, std::vector<std::string> args) {
    return Run(home, std::move(args), nullptr);
}

CliResult RunVarnelCliWithInput(const std::string& home, std::vector<std::string> args, const std::string& input) {
    return Run(home, std::move(args), &input);
}

}  // namespace varnel::test

#include "shell/restart.h"

#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "core/env.h"
#include "core/open_files.h"

namespace lkl::shell {

Result<void> replace_process(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments,
                             const std::vector<std::pair<std::string, std::string>>& variables) {
    std::vector<std::string> argument_list{program.string()};
    argument_list.insert(argument_list.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = environment_with(variables);
    std::vector<char*> argv, envp;
    for (auto& argument : argument_list)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    // The new launcher must not inherit the web view's sockets: they would keep
    // this run's web processes alive beside the new ones. Should the exec fail,
    // the flag only matters to later execs, which want it as well.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    // The new program starts from the limit of open files this run was given
    // and raises it itself, so it hands that one on to its own children.
    const rlimit* given = given_open_files_limit();
    rlimit raised{};
    bool lowered =
        given && ::getrlimit(RLIMIT_NOFILE, &raised) == 0 && ::setrlimit(RLIMIT_NOFILE, given) == 0;
    ::execve(program.c_str(), argv.data(), envp.data());
    Error failure = error_from_errno();
    if (lowered)
        ::setrlimit(RLIMIT_NOFILE, &raised);
    return failure;
}

}  // namespace lkl::shell

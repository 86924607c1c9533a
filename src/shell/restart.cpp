#include "shell/restart.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "core/env.h"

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
    ::execve(program.c_str(), argv.data(), envp.data());
    return error_from_errno();
}

}  // namespace lkl::shell

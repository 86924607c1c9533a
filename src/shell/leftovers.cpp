/*
 * Finds the running executable through /proc and removes the ".old" file beside it.
 */
#include "shell/leftovers.h"

#include <unistd.h>

namespace lkl::shell {

std::string running_program_path() {
    char buffer[4096];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

void cleanup_update_leftovers(const std::string& program_path) {
    // Without this check an empty path would delete ".old" in the working directory.
    if (program_path.empty())
        return;
    ::unlink((program_path + ".old").c_str());
}

}  // namespace lkl::shell

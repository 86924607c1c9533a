#include "core/running_program.h"

#include <limits.h>
#include <unistd.h>

namespace lkl {

std::string running_program_path() {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    // A full buffer may mean a cut path; no path is better than a wrong one.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
        return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace lkl

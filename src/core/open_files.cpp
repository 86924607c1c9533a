#include "core/open_files.h"

namespace lkl {

namespace {

// Written once by raise_open_files_limit before any thread starts, read only
// after that.
rlimit given{};
bool raised = false;

}  // namespace

void raise_open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    const rlimit before = limit;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    given = before;
    raised = true;
}

const rlimit* given_open_files_limit() {
    return raised ? &given : nullptr;
}

}  // namespace lkl

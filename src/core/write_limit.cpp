/*
 * Sets the process-wide action for SIGXFSZ, with no flags and an empty mask.
 */
#include "core/write_limit.h"

#include <signal.h>

namespace lkl {

void ignore_write_limit_signal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace lkl

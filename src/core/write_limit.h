#pragma once

namespace lkl {

// A write past the file size limit (RLIMIT_FSIZE, "ulimit -f", a service's
// LimitFSIZE) raises SIGXFSZ, whose default action ends the process. The
// launcher ignores it once at start, so such a write fails with EFBIG and
// reaches the player as an "io" error, with the old file in place. Children
// get every signal's default action back when they are started.
void ignore_write_limit_signal();

}  // namespace lkl

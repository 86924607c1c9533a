#pragma once

#include "app/app_state.h"
#include "app/shell.h"
#include "core/result.h"

namespace lkl::update {

// Installs the launcher the backend offers for this platform, whatever its
// version, and restarts into it with LKL_UPDATED set to that version. It holds
// the busy state while it runs ("already_running" while a play, a game or
// another update holds it) and lets go of it however it fails. The
// files are downloaded beside the program as <target>.new (each checked
// against its size and SHA-256 before it takes that name), written out to the
// disk, then swapped in one after the other with the previous file kept as
// <target>.old, the program never missing from its name (swap_in_files).
//
// Every refusal comes before anything is downloaded or written, among them an
// entry named as another entry (or the program) with ".new", ".old" or ".part"
// after it, or ending in ".new.part": the launcher's own names for the other's
// download and old copy. A failed download keeps the finished .new files for
// the next try within this run; the next start removes them. A failed swap, or
// a restart that cannot start the new program, puts the files already swapped
// back (their new bytes again as .new) and the launcher goes on running.
//
// Returns only on failure with a real shell: a successful restart replaces
// this process.
Result<void> apply_update(const app::AppState& state, app::Shell& shell);

}  // namespace lkl::update

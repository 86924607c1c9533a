#pragma once

#include "app/app_state.h"
#include "app/shell.h"
#include "core/result.h"
#include "download/progress.h"

namespace lkl::update {

// The update's progress reports, sent to the page as "progress" events.
download::ProgressCallback emit_progress(app::Shell& shell);

// Installs the launcher the backend offers for this platform, whatever its
// version, and restarts into it with LKL_UPDATED set to that version. The
// files are downloaded beside the program as <target>.new (each checked
// against its size and SHA-256 before it takes that name), then swapped in
// one after the other with the previous file kept as <target>.old.
//
// Every refusal comes before anything is downloaded or written. A failed
// download keeps the finished .new files for the next try. A failed swap, or a
// restart that cannot start the new program, puts the files already swapped
// back (their new bytes again as .new) and the launcher goes on running.
//
// Returns only on failure with a real shell: a successful restart replaces
// this process.
Result<void> apply_update(const app::AppState& state, app::Shell& shell);

}  // namespace lkl::update

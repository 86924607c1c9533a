#pragma once

#include "app/shell.h"
#include "download/progress.h"

namespace lkl::install {

// The progress callback of play: each report goes to the page as the event
// "progress". A report the page cannot receive is lost without failing the
// work that made it. The shell must outlive every holder of the callback.
download::ProgressCallback emit_play_progress(app::Shell& shell);

}  // namespace lkl::install

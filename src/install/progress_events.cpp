/*
 * Sends each download progress report to the page as compact JSON, through a callback that keeps
 * the shell's address.
 */
#include "install/progress_events.h"

#include "core/json_write.h"

namespace lkl::install {

download::ProgressCallback emit_play_progress(app::Shell& shell) {
    app::Shell* target = &shell;
    return download::ProgressCallback([target](const download::Progress& progress) {
        target->emit("progress", json::dump_compact(progress));
    });
}

}  // namespace lkl::install

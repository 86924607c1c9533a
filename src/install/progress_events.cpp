#include "install/progress_events.h"

namespace lkl::install {

download::ProgressCallback emit_play_progress(app::Shell& shell) {
    app::Shell* target = &shell;
    return download::ProgressCallback([target](const download::Progress& progress) {
        target->emit("progress", download::progress_json_text(progress));
    });
}

}  // namespace lkl::install

/*
 * Turns a progress report into ordered JSON and sends the zero-count report that opens a stage.
 */
#include "download/progress.h"

#include "core/json_write.h"

namespace lkl::download {

void to_json(nlohmann::ordered_json& out, const Progress& progress) {
    out = json::write_object(progress_keys(progress));
}

void report_stage(const ProgressCallback& progress, Stage stage) {
    progress(Progress{stage, 0, 0, {}});
}

}  // namespace lkl::download

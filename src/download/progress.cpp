#include "download/progress.h"

#include "core/json_write.h"

namespace lkl::download {

std::string_view stage_name(Stage stage) {
    switch (stage) {
        case Stage::account:
            return "account";
        case Stage::java:
            return "java";
        case Stage::minecraft:
            return "minecraft";
        case Stage::verify:
            return "verify";
        case Stage::libraries:
            return "libraries";
        case Stage::assets:
            return "assets";
        case Stage::neoforge:
            return "neoforge";
        case Stage::mods:
            return "mods";
        case Stage::launch:
            return "launch";
        case Stage::update:
            return "update";
    }
    return "account";
}

nlohmann::ordered_json serialize_progress(const Progress& progress) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["stage"] = std::string(stage_name(progress.stage));
    out["done"] = progress.done;
    out["total"] = progress.total;
    out["detail"] = progress.detail;
    return out;
}

std::string progress_json_text(const Progress& progress) {
    return json::dump_compact(serialize_progress(progress));
}

void report_stage(const ProgressCallback& progress, Stage stage) {
    progress(Progress{stage, 0, 0, {}});
}

}  // namespace lkl::download

/*
 * Gathers what a command works from and wires its download reports to the shell.
 */
#include "job/context.h"

#include <utility>

#include "app/folders.h"
#include "core/json_write.h"

namespace lkl::job {

download::ProgressCallback emit_progress(app::Shell& shell) {
    return download::ProgressCallback([&shell](const download::Progress& progress) {
        shell.emit("progress", json::dump_compact(progress));
    });
}

JobContext make_job_context(const app::AppState& state, app::Shell& shell) {
    app::Settings settings = state.settings_snapshot();
    // The order matters: game_dir gets the absolute data folder, and instance_dir builds on the
    // absolute root.
    std::filesystem::path data = app::absolute_path(state.data_dir);
    std::filesystem::path root = app::absolute_path(app::game_dir(settings, data));
    std::filesystem::path instance = app::instance_dir(root, settings.pack);
    // Taken out of the copy, so that no stage can come on another form of it.
    api::ApiHandle backend = api::trim_trailing_slashes(settings.backendUrl, state.api_client);
    // The address has to reach backend before this clears it, otherwise backend would be made from
    // an empty one.
    settings.backendUrl.clear();
    // Members are initialised in the order written and the first one moves settings away, so no
    // later member may read it.
    return JobContext{
        .settings = std::move(settings),
        .backend = std::move(backend),
        .data_directory = std::move(data),
        .game_root = std::move(root),
        .instance_directory = std::move(instance),
        .endpoints = state.services.endpoints,
        .fetch = download::Fetcher(state.download_client, emit_progress(shell),
                                   download::PassOptions{.clock = state.services.clock}),
    };
}

}  // namespace lkl::job

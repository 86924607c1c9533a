#pragma once

#include <filesystem>

#include "api/backend.h"
#include "app/app_state.h"
#include "app/settings.h"
#include "app/shell.h"
#include "core/endpoints.h"
#include "download/fetcher.h"
#include "download/progress.h"

namespace lkl::job {

// What one long command (play, apply_update) works from: made once when it
// begins, from one copy of the settings, and handed unchanged to each of its
// stages. Every value in it is a copy or a shared handle, so it refers into
// nothing of the shared state, no lock is held while the command runs, and a
// save made meanwhile is for the next command. The folders are absolute:
// children started by a stage (the Java probe, the loader installer) must not
// resolve them against folders of their own.
struct JobContext {
    // The one copy of the settings every stage reads, all but the backend
    // address: that is `backend`'s alone, and its field here stays empty.
    app::Settings settings{};
    // The command's one backend address (the settings' without its trailing
    // slashes), with the API client.
    api::ApiHandle backend{};
    std::filesystem::path data_directory{};
    // Settings.gameDir when set, else <data>/game: versions, libraries, assets.
    std::filesystem::path game_root{};
    // The pack's own folder: the game root itself for "" and "default".
    std::filesystem::path instance_directory{};
    Endpoints endpoints{};
    // The download client, the command's one progress sink and the knobs of
    // its passes; every download of the command goes through it.
    download::Fetcher fetch;
};

// Sends each report to the page as the event "progress". A report the page
// cannot receive is lost without failing the work that made it. Holds the
// shell by reference: the application's shell outlives every command.
download::ProgressCallback emit_progress(app::Shell& shell);

// The context of a command that begins now: the settings in force, the
// state's data directory, clients and outside addresses, and reports to the
// page through the shell. Passes are paced by the state's clock, so a test
// that holds it still sees every pass's first and last report and nothing
// between.
JobContext make_job_context(const app::AppState& state, app::Shell& shell);

}  // namespace lkl::job

#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/settings.h"
#include "core/endpoints.h"
#include "download/options.h"
#include "download/progress.h"
#include "http/client.h"
#include "java/probe.h"

namespace lkl::install {

// Everything an installation needs, copied out of the shared state and one
// copy of the settings when it begins, so no lock is held while it runs. The
// three folders are absolute: children started by the installation (the Java
// probe, the loader installer) must not resolve them against folders of their
// own.
struct InstallContext {
    std::filesystem::path data_directory{};
    // Settings.gameDir when set, else <data>/game: versions, libraries, assets.
    std::filesystem::path game_root{};
    // The pack's own folder: the game root itself for "" and "default".
    std::filesystem::path instance_directory{};
    // The base of the pack files' addresses.
    std::string backend_url{};
    // The configured Java executable; empty when none is configured.
    std::string java_path{};
    // The download client; every outside request of the installation uses it.
    std::shared_ptr<http::Client> client{};
    download::ProgressCallback progress_callback{};
    Endpoints endpoints{};
    download::PassOptions pass_options{};
    std::chrono::milliseconds probe_limit = java::probe_limit;
};

// The path made absolute against the launcher's folder, lexically: links are
// not resolved, so files land where the relative path named them.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// The context play hands to the installation: folders from the data
// directory and the settings copy, the download client and the outside
// addresses of the state, and the given progress callback.
InstallContext make_install_context(const app::AppState& state, const app::Settings& settings,
                                    download::ProgressCallback progress);

}  // namespace lkl::install

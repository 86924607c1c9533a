#include "install/context.h"

#include "app/folders.h"

namespace lkl::install {

std::filesystem::path absolute_path(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

InstallContext make_install_context(const app::AppState& state, const app::Settings& settings,
                                    download::ProgressCallback progress) {
    std::filesystem::path data = absolute_path(state.data_dir);
    std::filesystem::path root = absolute_path(app::game_dir(settings, data));
    std::filesystem::path instance = app::instance_dir(root, settings.pack);
    return InstallContext{
        .data_directory = std::move(data),
        .game_root = std::move(root),
        .instance_directory = std::move(instance),
        .backend_url = settings.backendUrl,
        .java_path = settings.javaPath,
        .client = state.download_client,
        .progress_callback = std::move(progress),
        .endpoints = state.services.endpoints,
        // Reports are paced by the state's clock, so a test that holds it
        // still sees every pass's first and last report and nothing between.
        .pass_options = download::PassOptions{.clock = state.services.clock},
    };
}

}  // namespace lkl::install

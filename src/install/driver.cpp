#include "install/driver.h"

#include "app/data_dir.h"
#include "install/java_stage.h"
#include "minecraft/version_paths.h"

namespace lkl::install {

Result<std::filesystem::path> prepare_install(const InstallContext& context,
                                              const api::Manifest& manifest) {
    if (!manifest.game)
        return new_error("bad_manifest", "the backend has no game.json");
    const api::Game& game = *manifest.game;
    // Both versions become folder names under the game root.
    if (!minecraft::valid_version_name(game.minecraft) ||
        !minecraft::valid_version_name(game.neoforge))
        return new_error("bad_manifest", "game versions");
    LKL_TRY(app::create_launcher_folder(context.data_directory, context.game_root));
    context.progress_callback(download::Progress{download::Stage::java, 0, 0, {}});
    return ensure_java(context, game.java);
}

Result<InstalledGame> install_game(const InstallContext& context, const api::Manifest& manifest,
                                   bool repair) {
    (void)repair;  // the Java runtime is settled the same way on a repair
    InstalledGame installed;
    installed.java_exe = LKL_TRY(prepare_install(context, manifest));
    return installed;
}

}  // namespace lkl::install

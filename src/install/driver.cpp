/*
 * Checks the manifest, then runs the installation's stages in order, each fed by those before it:
 * the Java executable goes to the loader stage, and the Minecraft version's JSON to the libraries,
 * the assets and the client jar. LKL_TRY leaves at the first failure, so a stage runs only when
 * the earlier ones have succeeded.
 */
#include "install/driver.h"

#include "app/data_dir.h"
#include "install/java_stage.h"
#include "minecraft/version_paths.h"
#include "minecraft/version_stage.h"
#include "neoforge/loader_files.h"
#include "neoforge/loader_jar.h"
#include "neoforge/loader_stage.h"
#include "sync/pack_sync.h"

namespace lkl::install {

namespace {

// Compares the spelling alone and never asks the disk: /g/./a equals /g/a, but a link to /g/a does
// not.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

Result<std::filesystem::path> prepare_install(const job::JobContext& context,
                                              const api::Manifest& manifest) {
    if (!manifest.game)
        return new_error(ErrorCode::bad_manifest, "the backend has no game.json");
    const api::Game& game = *manifest.game;
    // Both versions become folder names under the game root, the loader's
    // inside its version id; the loader version is a folder of its repository.
    if (!minecraft::valid_version_name(game.minecraft) ||
        !minecraft::valid_version_name(game.neoforge) ||
        !minecraft::valid_version_name(neoforge::loader_id(game.neoforge)))
        return new_error(ErrorCode::bad_manifest, "game versions");
    LKL_TRY(app::create_launcher_folder(context.data_directory, context.game_root));
    download::report_stage(context.fetch.progress, download::Stage::java);
    return ensure_java(context, game.java);
}

Result<InstalledGame> install_game(const job::JobContext& context, const api::Manifest& manifest,
                                   bool repair) {
    std::filesystem::path java_exe = LKL_TRY(prepare_install(context, manifest));
    // Must stay after prepare_install, which fails when the manifest has no game section; that
    // check is what makes this dereference valid.
    const api::Game& game = *manifest.game;
    const std::filesystem::path& root = context.game_root;
    const download::Fetcher& fetch = context.fetch;
    // One library source serves both the Minecraft version and the loader.
    const minecraft::LibrarySource libraries{.library_server =
                                                 context.endpoints.minecraft_libraries};

    download::report_stage(fetch.progress, download::Stage::minecraft);
    auto vanilla = LKL_TRY(minecraft::ensure_version_json(fetch, context.endpoints.minecraft_meta,
                                                          root, game.minecraft, repair));
    LKL_TRY(minecraft::install_libraries(fetch, root, vanilla, libraries, repair));
    download::report_stage(fetch.progress, download::Stage::assets);
    LKL_TRY(minecraft::install_assets(fetch, context.endpoints.minecraft_resources, root, vanilla,
                                      repair));

    // Takes a copy of java_exe, since the result at the end still needs it.
    neoforge::LoaderTarget loader_target{
        .data_directory = context.data_directory,
        .game_root = root,
        .java_exe = java_exe,
        .version = game.neoforge,
    };
    auto loader = LKL_TRY(
        neoforge::ensure_neoforge(fetch, context.endpoints, loader_target, libraries, repair));
    // Needs both version JSONs, so it can only follow the Minecraft and loader stages.
    auto client_jar = LKL_TRY(neoforge::link_loader_jar(root, vanilla, loader));

    // is_game_root is true when the pack has no folder of its own and its files share the root
    // with versions, libraries and assets.
    sync::PackFolder pack{
        .instance_directory = context.instance_directory,
        .is_game_root = same_folder(context.instance_directory, root),
        .backend_url = context.backend.base,
    };
    LKL_TRY(sync::sync_pack_files(fetch, pack, {manifest.version, manifest.files}, repair));

    return InstalledGame{
        .vanilla = std::move(vanilla),
        .loader = std::move(loader),
        .java_exe = std::move(java_exe),
        .client_jar = std::move(client_jar),
    };
}

}  // namespace lkl::install

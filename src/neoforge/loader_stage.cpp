/*
 * Prepares a loader in a fixed order: the installer when it is needed, the version file, then the
 * libraries that file lists. The repair flag affects both ends, the choice to install and the way
 * libraries are downloaded.
 */
#include "neoforge/loader_stage.h"

#include "minecraft/library_pass.h"
#include "neoforge/loader_files.h"

namespace lkl::neoforge {

Result<minecraft::VersionJson> ensure_neoforge(const download::Fetcher& fetch,
                                               const Endpoints& endpoints,
                                               const LoaderTarget& target,
                                               const minecraft::LibrarySource& source,
                                               bool repair) {
    if (installer_needed(target.game_root, target.version, repair))
        LKL_TRY(install_neoforge(fetch, endpoints.neoforge_maven, target));
    // Read after the install step, so that a fresh install is what gets loaded. The result serves
    // both the library list and the return value.
    auto loader =
        LKL_TRY(minecraft::read_version_json(target.game_root, loader_id(target.version)));
    // The installer has resolved the loader's libraries already: they are
    // taken as the file lists them.
    auto items = minecraft::collect_library_downloads(loader.libraries,
                                                      target.game_root / "libraries", source);
    LKL_TRY(
        minecraft::download_libraries(std::move(items), fetch, download::Stage::neoforge, repair));
    return loader;
}

}  // namespace lkl::neoforge

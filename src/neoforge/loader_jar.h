#pragma once

#include <filesystem>

#include "core/result.h"
#include "minecraft/version_json.h"

namespace lkl::neoforge {

// The loader's client jar, <root>/versions/<loader id>/<loader id>.jar, made
// the very file of the Minecraft client jar: nothing is done when it already
// is (same device and inode) or when neither exists; otherwise it is removed
// and linked again, or copied where a link cannot be made ("io" when the copy
// fails too). Gives the loader's client jar path in every case.
Result<std::filesystem::path> link_loader_jar(const std::filesystem::path& game_root,
                                              const minecraft::VersionJson& vanilla,
                                              const minecraft::VersionJson& loader);

}  // namespace lkl::neoforge

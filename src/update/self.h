#pragma once

#include <filesystem>
#include <optional>

#include "app/app_state.h"

namespace lkl::update {

// The program this copy may replace, the one the program found at start
// (services.program_path), or none: after an update's restart (LKL_UPDATED
// present, even empty), when no program was found or its name now holds
// something else than a regular file, inside the read-only /nix/store, or
// when its folder takes no new files.
std::optional<std::filesystem::path> can_self_update(const app::Services& services);

// True for /nix/store and what lies under it, comparing whole components:
// /nix/storex/y is not inside.
bool inside_nix_store(const std::filesystem::path& path);

}  // namespace lkl::update

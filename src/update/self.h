#pragma once

#include <filesystem>
#include <optional>

#include "app/app_state.h"

namespace lkl::update {

// The canonical path of the running program when this copy may replace its own
// files, or none: after an update's restart (LKL_UPDATED present, even empty),
// when the program cannot be found or resolved, inside the read-only
// /nix/store, or when <program>.probe cannot be created in its folder. The
// probe is removed again at once; a failed removal does not change the answer.
std::optional<std::filesystem::path> can_self_update(const app::Services& services);

// True for /nix/store and what lies under it, comparing whole components:
// /nix/storex/y is not inside.
bool inside_nix_store(const std::filesystem::path& path);

}  // namespace lkl::update

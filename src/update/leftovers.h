#pragma once

#include <filesystem>

namespace lkl::update {

// Removes "<program path>.old", the program the last update replaced, taking
// the path as the system reports it (not canonicalised). Every failure, a
// missing file or no path at all included, is ignored: the start goes on
// regardless. The other files an update replaced stay until the next update
// swaps them again.
void cleanup_update_leftovers(const std::filesystem::path& program_path);

}  // namespace lkl::update

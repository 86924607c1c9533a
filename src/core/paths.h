#pragma once

// Plain file-system calls by path that judge nothing: a look at whether a
// name holds anything, and folders made along a path. The launcher's own
// files are opened, read and replaced through core/own_file and
// core/atomic_file instead.

#include <filesystem>

#include "core/result.h"

namespace lkl {

// Whether anything is at the path (links followed). A check that fails, for
// want of permission for instance, counts as nothing there.
bool path_exists(const std::filesystem::path& path);

// Creates a folder and its missing parents; "io" on failure.
Result<void> create_directories(const std::filesystem::path& path);

}  // namespace lkl

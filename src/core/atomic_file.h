#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace lkl {

// Writes <path>.tmp and moves it onto <path>, so a reader sees the old or the
// new file, never part of one. Writes to one path are serialised: two threads
// saving the same file cannot interleave their temporary files. `mode` applies
// to the new file (session files are private to the user).
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               unsigned mode = 0644);

// Reads a whole file; "io" on failure.
Result<std::string> read_file(const std::filesystem::path& path);

// Whether anything is at the path (links followed). A check that fails, for
// want of permission for instance, counts as nothing there.
bool path_exists(const std::filesystem::path& path);

// Creates a folder and its missing parents; "io" on failure.
Result<void> create_directories(const std::filesystem::path& path);

}  // namespace lkl

#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace lkl {

// For the launcher's small files (settings, session, pack state): writes a
// temporary file of its own beside <path>, flushes it to disk, moves it onto
// <path> and flushes the folder. A reader, another launcher saving the same
// file, or a power cut therefore sees the old or the new file, never part of
// one, at the price of waiting for the disk on every save. Saves of one path
// within the launcher are serialised. `mode` is the new file's mode, exactly
// (session files are private to the user). On failure the temporary file is
// removed and the old file stays.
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

#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/own_file.h"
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

// Removes what a write_file_atomic of <path> left behind when its process was
// killed: the temporaries <name>.tmp.<six letters or digits> beside the path,
// which may hold the whole secret a session file keeps. Only those names, and
// only when they are not folders; a link there goes as a name, never what it
// points to. A write of the path in this process is never cut short: its lock
// is held meanwhile. Failures are ignored, as the file itself is unharmed.
void remove_temporaries(const std::filesystem::path& path);

// Reads a whole file that is not the launcher's own (the game's, the
// system's), opened as open_regular_file opens it: links followed, never a
// FIFO; "io" on failure, and past `limit` bytes. The launcher's own records
// are read with read_own_file instead.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t limit = own_record_limit);

// Whether anything is at the path (links followed). A check that fails, for
// want of permission for instance, counts as nothing there.
bool path_exists(const std::filesystem::path& path);

// Creates a folder and its missing parents; "io" on failure.
Result<void> create_directories(const std::filesystem::path& path);

}  // namespace lkl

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

// The most read_file reads: far above what it is given, the game's version
// files, its asset indexes (the largest of them all: some 4,000 objects of
// about 100 bytes each, under a few MiB; twenty times as many would still
// fit) and the small files of /proc. A longer file is none of them and counts
// as unreadable, unread.
inline constexpr std::size_t read_file_limit = std::size_t{64} << 20;

// Reads a whole file that is not the launcher's own (the game's, the
// system's), opened as open_regular_file opens it: links followed, never a
// FIFO; "io" on failure, and past `limit` bytes. The launcher's own files
// are read with read_own_file_or_clear.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t limit = read_file_limit);

}  // namespace lkl

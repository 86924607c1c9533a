#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/own_file.h"
#include "core/result.h"

namespace lkl {

// For the launcher's small files (pack state, launcher profile, notes): writes
// a temporary file of its own beside <path>, flushes it to disk, moves it onto
// <path> and flushes the folder. A reader, another launcher saving the same
// file, or a power cut therefore sees the old or the new file, never part of
// one, at the price of waiting for the disk on every save. The move replaces
// the name itself: whatever stood there, a link included, is gone, and what a
// link pointed to is untouched. Saves of one path within the launcher are
// serialised. `mode` is the new file's mode, exactly (a session file is
// private to the user). On failure the temporary file is removed and the old
// file stays.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               unsigned mode = 0644);

// Removes what a write_file_atomic of <path> left behind when its process was
// killed: the temporaries <name>.tmp.<six letters or digits> beside the path,
// which may hold the whole secret a session file keeps. Only those names, and
// only when they are not folders; a link there goes as a name, never what it
// points to. A write of the path in this process is never cut short: its lock
// is held meanwhile. Failures are ignored, as the file itself is unharmed.
void remove_temporaries(const std::filesystem::path& path);

// A save of one of the player's records (settings, session), which live where
// the player keeps them: a dotfiles folder may hold them behind a link, a
// backup may have given them a second name. The record is replaced as
// write_file_atomic replaces a file, at the place where a link at <path>,
// or a chain of them, relative or absolute, ends: the temporary file is made
// in that folder and moved onto that name, so every link stays as it was and
// still leads to the record; a name with a second hard link is replaced at
// the name, the other name keeping the old bytes. A regular file or nothing
// at that place is replaced or made; anything else there (a folder, a FIFO,
// a device such as /dev/null) is not the launcher's to replace, and the save
// fails with "io", leaving it. Saves of one <path> are serialised, wherever
// its links lead meanwhile.
Result<void> write_record_atomic(const std::filesystem::path& path, std::string_view bytes,
                                 unsigned mode = 0644);

// remove_temporaries for a record that write_record_atomic saves: the
// temporaries beside the name its saves replace, where <path>'s links end;
// nothing where a save would be refused.
void remove_record_temporaries(const std::filesystem::path& path);

// The most read_file reads: far above what it is given, the game's version
// files, its asset indexes (the largest of them all: some 4,000 objects of
// about 100 bytes each, under a few MiB; twenty times as many would still
// fit) and the small files of /proc. A longer file is none of them and counts
// as unreadable, unread.
inline constexpr std::size_t read_file_limit = std::size_t{64} << 20;

// Reads a whole file that is not the launcher's own (the game's, the
// system's), opened as open_regular_file opens it: links followed, never a
// FIFO; "io" on failure, and past `limit` bytes. The launcher's own files
// are read with read_own_file_or_clear, the player's records with
// read_record.
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t limit = read_file_limit);

}  // namespace lkl

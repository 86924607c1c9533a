#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lkl::update {

// Notes, in the data directory, which files an update is about to download
// beside the program, so that what a stopped update leaves of them (their .new
// and .new.part) can be told from a neighbour's files at the next start. A
// note that cannot be written only leaves those files to the next update.
void note_update_files(const std::filesystem::path& data_dir,
                       const std::filesystem::path& program_folder,
                       const std::vector<std::string>& names);

// What an update leaves beside the program, removed at start: the program it
// replaced ("<program path>.old", the path taken as the system reports it, not
// canonicalised), and what a stopped update left: the program's .new and
// .new.part, and those of the files the last note lists when it was made for
// this folder; then the note itself. The note is read as the launcher's own
// record: a link, a FIFO or a second name there lists nothing and goes, and
// so does a note past the records' bound, unread. Every failure, a missing file or no path
// at all included, is ignored: the start goes on regardless. The .old files of
// the other files stay until the next update swaps them again.
void cleanup_update_leftovers(const std::filesystem::path& program_path,
                              const std::filesystem::path& data_dir);

}  // namespace lkl::update

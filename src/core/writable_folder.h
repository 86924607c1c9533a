#pragma once

#include <filesystem>

namespace lkl {

// Whether the folder takes new files from this process. The probe is a file
// of no name (O_TMPFILE) that goes with its descriptor, or, where the file
// system has no such files, one under a fresh unique name made for it alone
// and removed at once: no fixed name is used, so nothing the player keeps in
// the folder is opened, emptied, removed or waited on.
bool folder_takes_new_files(const std::filesystem::path& folder);

}  // namespace lkl

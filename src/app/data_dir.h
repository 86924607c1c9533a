#pragma once

#include <filesystem>

#include "core/result.h"

namespace lkl::app {

// Where the launcher keeps everything of its own: LKL_DATA_DIR when set and
// not empty (taken as it is, a relative value stays relative); else
// $XDG_DATA_HOME/zo-zazerede when XDG_DATA_HOME is absolute; else
// $HOME/.local/share/zo-zazerede. Without a usable HOME: io "no data directory".
// Nothing is created here.
Result<std::filesystem::path> data_dir();

// Creates the data directory and its missing parents, each new folder private
// to the user (0700): the folder holds the session token.
Result<void> ensure_data_dir(const std::filesystem::path& data_dir);

// Creates `folder` with its missing parents. When the folder lies inside the
// data directory, the data directory is made first so that it gets its private
// mode even when the first thing written is a subfolder (logs, game).
Result<void> create_launcher_folder(const std::filesystem::path& data_dir,
                                    const std::filesystem::path& folder);

}  // namespace lkl::app

#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lkl::update {

// True for a name that can only mean a file directly in the program folder:
// not empty, no leading ".", and none of "/", ":", "\" or NUL anywhere.
// "a..b" passes; "sub/x", ".config", "C:x" and "a\b" do not.
bool is_plain_file_name(std::string_view name);

// The path's whole text with `suffix` appended, no separator added:
// /opt/zo-zazerede + ".old" -> /opt/zo-zazerede.old.
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// One replacement still to be made: the downloaded <target>.new and the file
// it replaces.
struct UpdateJob {
    std::filesystem::path new_file;
    std::filesystem::path target;
};

// Puts `new_file` in place of `target`, keeping the previous file as
// <target>.old (an older one there is removed first). A target that does not
// exist is a new file. A target that exists but cannot be moved aside fails
// before anything moves, so the old file is never overwritten without its
// copy; when the new file cannot take the name, the old file is moved back.
// Gives whether a previous file was kept as <target>.old, or the system's
// "io" error of the rename that failed.
Result<bool> swap_in_file(const std::filesystem::path& new_file,
                          const std::filesystem::path& target);

// A job that swap_in_file finished, and what it did.
struct SwappedJob {
    UpdateJob job;
    bool kept_old = false;
};

// Undoes finished swaps, the last first: each target goes back to its .new
// name (so a retry need not download it again) and its .old, when there is
// one, back to the target. Failures are ignored: this runs only after
// something else already failed.
void undo_swaps(const std::vector<SwappedJob>& swapped);

}  // namespace lkl::update

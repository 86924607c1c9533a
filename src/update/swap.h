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

// The file system calls a swap is made of, one call a step, each giving 0 or
// the errno of its failure. The launcher makes them as they stand; a test puts
// in its own to see their order or to end the process between two of them.
class SwapSteps {
  public:
    virtual ~SwapSteps() = default;
    // fsync of a file's bytes or a folder's names, opened without following
    // a link; anything but a regular file or a folder fails with EINVAL. A
    // file system that keeps nothing to flush counts as flushed.
    virtual int flush(const std::filesystem::path& path);
    // link(2): a second name for the file, never replacing anything there.
    virtual int link(const std::filesystem::path& existing, const std::filesystem::path& name);
    // rename(2): `to` names the file from then on, whatever it named before,
    // with no moment where it names nothing.
    virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
    // unlink(2), which leaves a folder alone.
    virtual int remove(const std::filesystem::path& path);
};

// The steps as the system makes them.
SwapSteps& system_steps();

// One replacement still to be made: the downloaded <target>.new and the file
// it replaces.
struct UpdateJob {
    std::filesystem::path new_file;
    std::filesystem::path target;
};

// Puts `new_file` in place of `target`, keeping the previous file as
// <target>.old (an older one there is removed first). The target's name never
// goes missing on the way: the old file gets its second name .old by a hard
// link, and the new file takes the target's name in one rename, so a process
// ended between any two steps leaves a target that holds the old file or the
// new one. A target that does not exist is a new file. A target that exists
// but cannot be kept as .old fails before anything moves; when the new file
// cannot take the name, the target still holds the old file and its .old goes
// again. Gives whether a previous file was kept as <target>.old, or the
// system's "io" error of the step that failed.
Result<bool> swap_in_file(const std::filesystem::path& new_file,
                          const std::filesystem::path& target, SwapSteps& steps = system_steps());

// A job that swap_in_file finished, and what it did.
struct SwappedJob {
    UpdateJob job;
    bool kept_old = false;
};

// Undoes finished swaps, the last first: each target's new file goes back to
// its .new name (so a retry need not download it again) and its .old, when
// there is one, back onto the target, which again never names nothing on the
// way. Failures are ignored: this runs only after something else already
// failed.
void undo_swaps(const std::vector<SwappedJob>& swapped, SwapSteps& steps = system_steps());

// Swaps in every job, in order, so that no moment leaves a target without a
// file, nor a power cut one that is empty: every new file and the folders
// they lie in go to the disk before the first rename, and the folders again
// once all are in place. A failed flush fails before anything moves; a failed
// swap puts back the jobs swapped before it (undo_swaps). Gives the finished
// swaps, for undo_swaps should the restart fail, or the failed step's "io"
// error.
Result<std::vector<SwappedJob>> swap_in_files(const std::vector<UpdateJob>& jobs,
                                              SwapSteps& steps = system_steps());

}  // namespace lkl::update

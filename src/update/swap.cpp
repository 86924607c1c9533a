/*
 * Replaces files through a chain of small calls on a SwapSteps, so a substitute sees each system
 * call in its order. swap_in_files flushes, then hands the jobs one by one to swap_in_file and
 * collects what each did; when one fails, undo_swaps gets the list so far. Whether the old file
 * was kept travels in that list and picks the way back.
 */
#include "update/swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "core/fd.h"

namespace lkl::update {

namespace {

// Reads the errno of the call just made, so no other call may come between the two.
int errno_of(int result) {
    return result == 0 ? 0 : errno;
}

// The folders the jobs' files lie in, each once.
std::set<std::filesystem::path> folders_of(const std::vector<UpdateJob>& jobs) {
    std::set<std::filesystem::path> folders;
    for (const UpdateJob& job : jobs) {
        folders.insert(job.new_file.parent_path());
        folders.insert(job.target.parent_path());
    }
    return folders;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
    // The length 4 is spelled out because the set ends in a NUL, which a plain literal would lose.
    return !name.empty() && name.front() != '.' &&
           name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos;
}

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::string text = path.native();
    text += suffix;
    return text;
}

int SwapSteps::flush(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO at a new file's name must not hold the update up.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return errno;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return EINVAL;
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return errno;
    return 0;
}

int SwapSteps::link(const std::filesystem::path& existing, const std::filesystem::path& name) {
    return errno_of(::link(existing.c_str(), name.c_str()));
}

int SwapSteps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    return errno_of(std::rename(from.c_str(), to.c_str()));
}

int SwapSteps::remove(const std::filesystem::path& path) {
    return errno_of(::unlink(path.c_str()));
}

SwapSteps& system_steps() {
    static SwapSteps steps;
    return steps;
}

Result<bool> swap_in_file(const std::filesystem::path& new_file,
                          const std::filesystem::path& target, SwapSteps& steps) {
    std::filesystem::path old_file = path_with_suffix(target, ".old");
    // The result is not needed: if an old copy is still there, the link below fails with EEXIST
    // and the swap stops with the target untouched.
    steps.remove(old_file);
    int kept = steps.link(target, old_file);
    // ENOENT means there is no target yet, so there is nothing to keep and the rename simply
    // creates it.
    if (kept != 0 && kept != ENOENT)
        return error_from_io(kept);
    if (int moved = steps.rename(new_file, target); moved != 0) {
        // Only the .old name made by this call is taken away again; the target still holds the
        // same file.
        if (kept == 0)
            steps.remove(old_file);
        return error_from_io(moved);
    }
    return kept == 0;
}

void undo_swaps(const std::vector<SwappedJob>& swapped, SwapSteps& steps) {
    std::vector<UpdateJob> jobs;
    for (auto it = swapped.rbegin(); it != swapped.rend(); ++it) {
        const UpdateJob& job = it->job;
        jobs.push_back(job);
        if (it->kept_old) {
            // With prog holding the new bytes and prog.old the old ones, the link names the new
            // bytes prog.new, and the rename then puts the old ones back as prog. The other order
            // would drop the new bytes' last name.
            steps.link(job.target, job.new_file);
            steps.rename(path_with_suffix(job.target, ".old"), job.target);
        } else {
            // Nothing stood here before the swap, so moving the new file away restores that state.
            steps.rename(job.target, job.new_file);
        }
    }
    for (const std::filesystem::path& folder : folders_of(jobs))
        steps.flush(folder);
}

Result<std::vector<SwappedJob>> swap_in_files(const std::vector<UpdateJob>& jobs,
                                              SwapSteps& steps) {
    // Written out before any name changes: a rename that reaches the disk
    // before the bytes it names would leave an empty program after a power
    // cut, with its old copy removed at the next start.
    for (const UpdateJob& job : jobs) {
        if (int flushed = steps.flush(job.new_file); flushed != 0)
            return error_from_io(flushed);
    }
    const std::set<std::filesystem::path> folders = folders_of(jobs);
    for (const std::filesystem::path& folder : folders) {
        if (int flushed = steps.flush(folder); flushed != 0)
            return error_from_io(flushed);
    }
    std::vector<SwappedJob> swapped;
    for (const UpdateJob& job : jobs) {
        Result<bool> kept_old = swap_in_file(job.new_file, job.target, steps);
        if (!kept_old.ok()) {
            // The failed job has already tidied up after itself; only the finished ones before it
            // need undoing.
            undo_swaps(swapped, steps);
            return kept_old.error();
        }
        swapped.push_back(SwappedJob{job, *kept_old});
    }
    // The restart comes next; the names it runs under go to the disk first.
    for (const std::filesystem::path& folder : folders)
        steps.flush(folder);
    return swapped;
}

}  // namespace lkl::update

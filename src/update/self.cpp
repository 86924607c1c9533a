/*
 * Decides whether this copy may replace its own program file, asking the environment first, then
 * the path, and last the folder.
 */
#include "update/self.h"

#include <sys/stat.h>

#include "core/env.h"
#include "core/own_file.h"

namespace lkl::update {

namespace {

// lstat looks at the name itself, so a symbolic link is refused even when it leads to a regular
// file.
bool names_a_file(const std::filesystem::path& program) {
    struct stat info {};
    return program.is_absolute() && ::lstat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool inside_nix_store(const std::filesystem::path& path) {
    // /nix/store/x splits into "/", "nix", "store", "x" and passes after three; /nix runs out
    // early and fails.
    auto part = path.begin();
    for (const char* expected : {"/", "nix", "store"}) {
        if (part == path.end() || *part != expected)
            return false;
        ++part;
    }
    return true;
}

std::optional<std::filesystem::path> can_self_update(const app::Services& services) {
    if (get_env("LKL_UPDATED"))
        return std::nullopt;
    const std::filesystem::path& program = services.program_path;
    // Creating files beside the program is what a swap needs.
    if (!names_a_file(program) || inside_nix_store(program) ||
        !folder_takes_new_files(program.parent_path()))
        return std::nullopt;
    return program;
}

}  // namespace lkl::update

#include "update/self.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "core/env.h"
#include "update/swap.h"

namespace lkl::update {

namespace {

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), ::free);
    if (!resolved)
        return std::nullopt;
    return std::filesystem::path(resolved.get());
}

// Creating a file beside the program is what a swap needs. O_NOFOLLOW keeps a
// link left at the probe's name from truncating the file it points to.
bool folder_takes_new_files(const std::filesystem::path& program) {
    std::filesystem::path probe = path_with_suffix(program, ".probe");
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

}  // namespace

bool inside_nix_store(const std::filesystem::path& path) {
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
    auto program = canonical_path(services.program_path);
    if (!program || inside_nix_store(*program) || !folder_takes_new_files(*program))
        return std::nullopt;
    return program;
}

}  // namespace lkl::update

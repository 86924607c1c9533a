/*
 * Wraps std::filesystem calls in their error_code forms, so a file-system failure comes back as a
 * value, not an exception.
 */
#include "core/paths.h"

#include <system_error>

#include "core/error.h"

namespace lkl {

bool path_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

Result<void> create_directories(const std::filesystem::path& path) {
    std::error_code ec;
    // The returned bool is false for an existing folder too, so only ec tells failure.
    std::filesystem::create_directories(path, ec);
    if (ec)
        return error_from_io(ec);
    return {};
}

}  // namespace lkl

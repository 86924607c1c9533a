#include "update/swap.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

namespace lkl::update {

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name.front() != '.' &&
           name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos;
}

std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::string text = path.native();
    text += suffix;
    return text;
}

Result<bool> swap_in_file(const std::filesystem::path& new_file,
                          const std::filesystem::path& target) {
    std::filesystem::path old_file = path_with_suffix(target, ".old");
    ::unlink(old_file.c_str());
    bool kept_old = std::rename(target.c_str(), old_file.c_str()) == 0;
    if (!kept_old && errno != ENOENT)
        return error_from_errno();
    if (std::rename(new_file.c_str(), target.c_str()) != 0) {
        Error failure = error_from_errno();
        if (kept_old)
            std::rename(old_file.c_str(), target.c_str());
        return failure;
    }
    return kept_old;
}

void undo_swaps(const std::vector<SwappedJob>& swapped) {
    for (auto it = swapped.rbegin(); it != swapped.rend(); ++it) {
        std::rename(it->job.target.c_str(), it->job.new_file.c_str());
        if (it->kept_old)
            std::rename(path_with_suffix(it->job.target, ".old").c_str(), it->job.target.c_str());
    }
}

}  // namespace lkl::update

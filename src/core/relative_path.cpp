#include "core/relative_path.h"

#include "core/text.h"

namespace lkl {

std::optional<std::filesystem::path> join_relative(const std::filesystem::path& base,
                                                   std::string_view relative) {
    if (relative.empty())
        return std::nullopt;
    if (relative.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos)
        return std::nullopt;
    std::filesystem::path joined = base;
    for (std::string_view component : split(relative, '/')) {
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
        joined /= std::filesystem::path(component);
    }
    return joined;
}

}  // namespace lkl

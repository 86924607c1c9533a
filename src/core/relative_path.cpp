#include "core/relative_path.h"

#include <algorithm>

namespace lkl {

std::optional<std::string> join_relative_text(std::string_view base, std::string_view relative) {
    if (relative.empty())
        return std::nullopt;
    if (relative.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos)
        return std::nullopt;
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = std::min(relative.find('/', start), relative.size());
        std::string_view component = relative.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
        start = end + 1;
    }
    // What appending each component to a path would give: one '/' between
    // the base and the rest, none after an empty base.
    std::string joined;
    joined.reserve(base.size() + 1 + relative.size());
    joined.append(base);
    if (!base.empty() && base.back() != '/')
        joined.push_back('/');
    joined.append(relative);
    return joined;
}

std::optional<std::filesystem::path> join_relative(const std::filesystem::path& base,
                                                   std::string_view relative) {
    auto joined = join_relative_text(base.native(), relative);
    if (!joined)
        return std::nullopt;
    return std::filesystem::path(std::move(*joined));
}

}  // namespace lkl

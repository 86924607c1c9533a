#include "core/relative_path.h"

namespace lkl {

std::optional<std::string> join_relative_text(std::string_view base, std::string_view relative) {
    // One look at each byte: a pack's manifest may hold many thousands of paths.
    std::size_t start = 0;
    for (std::size_t i = 0; i <= relative.size(); ++i) {
        char c = i < relative.size() ? relative[i] : '/';
        if (c == ':' || c == '\\' || c == '\0')
            return std::nullopt;
        if (c != '/')
            continue;
        std::string_view component = relative.substr(start, i - start);
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
        start = i + 1;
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

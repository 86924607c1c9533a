#pragma once

// What the fuzz targets assert about the code they drive. A broken property
// aborts, so libFuzzer keeps the input as a crash, and the line printed says
// which property broke and on what.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace lkl::fuzz {

inline void require(bool holds, std::string_view property, std::string_view detail = {}) {
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %.*s\n  on: %.*s\n", static_cast<int>(property.size()),
                 property.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits off the text before the first line feed; the rest follows it. Without
// a line feed everything is the first line and the rest is empty.
inline std::string_view take_line(std::string_view& text) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

// Whether `path` names something strictly below `folder`, judged on the
// names alone.
inline bool lies_below(const std::filesystem::path& folder, const std::filesystem::path& path) {
    auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace lkl::fuzz

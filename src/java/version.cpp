#include "java/version.h"

#include <algorithm>
#include <limits>

namespace lkl::java {

namespace {

bool is_separator(char c) {
    return c == '.' || c == '-' || c == '_' || c == '+';
}

// A non-empty run of decimal digits that fits 32 bits.
std::optional<std::uint32_t> read_part(std::string_view part) {
    if (part.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The part that starts the text, up to the first separator.
std::string_view first_part(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && !is_separator(text[end]))
        ++end;
    return text.substr(0, end);
}

// The text between the quotes of the banner's `version "…"`. A JVM may print
// notes before its banner ("Picked up JAVA_TOOL_OPTIONS: -Dx=\"…\""), so the
// first line that names a version is read; only without one does the first
// quote of the whole text start it. It ends at the next quote, or at the end of
// that line (of the text, in the second case).
std::optional<std::string_view> quoted_version(std::string_view text) {
    constexpr std::string_view marker = "version \"";
    for (std::string_view rest = text; !rest.empty();) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (std::size_t at = line.find(marker); at != std::string_view::npos) {
            std::string_view version = line.substr(at + marker.size());
            return version.substr(0, version.find('"'));
        }
    }
    std::size_t open = text.find('"');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string_view version = text.substr(open + 1);
    return version.substr(0, version.find('"'));
}

}  // namespace

std::optional<std::uint32_t> parse_java_version(std::string_view text) {
    std::optional<std::string_view> quoted = quoted_version(text);
    if (!quoted)
        return std::nullopt;
    std::string_view version = *quoted;

    std::string_view first = first_part(version);
    std::optional<std::uint32_t> major = read_part(first);
    if (!major || *major != 1)
        return major;
    if (first.size() == version.size())
        return std::nullopt;
    return read_part(first_part(version.substr(first.size() + 1)));
}

}  // namespace lkl::java

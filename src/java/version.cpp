#include "java/version.h"

#include <limits>

#include "core/text.h"

namespace lkl::java {

namespace {

bool is_separator(char c) {
    return c == '.' || c == '-' || c == '_' || c == '+';
}

// A non-empty run of decimal digits that fits 32 bits.
std::optional<std::uint32_t> read_part(std::string_view part) {
    std::optional<std::uint64_t> value = parse_decimal(part);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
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
// quote that opens it is the one after the first `version "`; only without
// one does the first quote of the whole text open it. The version ends at the
// next quote or, when none follows, with the whole text: a quote left open
// runs past the line, so `version "21` and a newline hold no version.
std::optional<std::string_view> quoted_version(std::string_view text) {
    constexpr std::string_view marker = "version \"";
    std::size_t open = text.find(marker);
    open = open == std::string_view::npos ? text.find('"') : open + marker.size() - 1;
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

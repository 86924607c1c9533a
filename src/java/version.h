#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lkl::java {

// The major version in what a Java runtime prints for "-version": the text
// after `version "` on the first line that has it, else after the first
// double quote of the whole text (up to the next quote, or to the end of that
// line or text when none follows), cut at the first '.', '-', '_' or '+', read
// as an unsigned 32-bit decimal number. A first part of 1 is the old numbering, so the second part
// counts instead: 1.8.0_392 is 8. Anything else gives none.
std::optional<std::uint32_t> parse_java_version(std::string_view text);

}  // namespace lkl::java

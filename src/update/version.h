#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lkl::update {

// The numbers at the front of a version text: white space trimmed, every
// leading lower-case "v" dropped (an upper-case "V" is kept and ends the
// reading), split at ".", "-" and "+", read from the left until the first part
// that is empty, not all ASCII digits, or too large for 64 bits.
// " v0.3.0 " -> 0,3,0; "1.2.3-beta.4" -> 1,2,3; "V1.2" -> empty.
std::vector<std::uint64_t> parse_version(std::string_view text);

// True when the numbers of `offered` come after those of `current`: the first
// differing number decides, and with an equal start the longer list is the
// newer one. "0.2.3-beta" is not newer than "0.2.3".
bool is_newer_version(std::string_view offered, std::string_view current);

}  // namespace lkl::update

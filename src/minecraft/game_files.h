#pragma once

#include <string>
#include <string_view>

namespace lkl::minecraft {

// The loader's installer refuses to run without a launcher profile file in the
// game root; these are the 15 bytes of the empty one, {"profiles":{}}.
std::string_view empty_launcher_profiles();

// An installer output line cut for the progress detail: its first 120
// characters, never splitting one.
std::string first_120_chars(std::string_view line);

}  // namespace lkl::minecraft

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lkl {

// Joins a '/'-separated relative path that came from a file or the network
// onto `base`. None unless every component is a plain name (not empty, ".",
// ".." or holding ":", "\" or NUL), so the result always lies inside `base`.
std::optional<std::filesystem::path> join_relative(const std::filesystem::path& base,
                                                   std::string_view relative);

// The same joined as text, for callers that keep many paths and need no path
// object (which keeps every component apart).
std::optional<std::string> join_relative_text(std::string_view base, std::string_view relative);

}  // namespace lkl

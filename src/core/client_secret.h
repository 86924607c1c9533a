#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lkl {

// The Google client secret is the launcher's alone: no program it starts, the
// web view's helpers included, may see it.
inline constexpr std::string_view client_secret_variable = "LKL_GOOGLE_CLIENT_SECRET";

// Moves the variable out of the process's environment into memory. The
// program does this first thing, before any other thread or process starts,
// so nothing started later (by the launcher, GTK or WebKit) can inherit it.
// Taking it again replaces what was kept (none when the variable is unset).
void take_client_secret_from_environment();

// The value taken at start, as it was; none when the variable was unset.
std::optional<std::string> kept_client_secret();

}  // namespace lkl

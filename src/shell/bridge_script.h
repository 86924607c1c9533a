#pragma once

#include <string>
#include <string_view>

namespace lkl::shell {

// The name under which the page finds the script interface (window.lkl) and
// the script-message handler the interface posts to.
inline constexpr std::string_view bridge_global = "lkl";
inline constexpr std::string_view bridge_handler = "lkl";
// The page-world function that the shell calls to hand an event to listeners.
inline constexpr std::string_view bridge_deliver = "__lkl_deliver";

// The script injected into the app page's main frame before any of its own
// scripts run. `token` is a secret of this run: a message that does not carry
// it did not come from this script (a frame of another origin sees the same
// handler object, but not the closure holding the token).
std::string bridge_script(std::string_view token);

}  // namespace lkl::shell

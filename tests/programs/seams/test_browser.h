#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "app/url_opener.h"

namespace lkl::test {

// True for http://127.0.0.1:<port>/... and nothing else: the only addresses
// the test browser visits.
bool is_loopback_address(std::string_view url);

// Stands in for the desktop's browser in the program under test: it goes to
// the address on a thread of its own, following every redirect, as a browser
// does when the player has nothing left to confirm, so Google sign-in ends at
// the launcher's loopback redirect. Each address it is given and each answer
// it meets are appended to `log` ("open <url>", "answer <status>",
// "failed <text>"). Any address off 127.0.0.1 is refused with "io".
//
// With `spare_connections`, it first opens that many connections to the
// address's redirect_uri (when it is a loopback one) and leaves them silent
// until its visit has been answered, as a browser's speculative connections
// may be; "spare <count>" logs how many it opened.
app::UrlOpener following_browser(std::filesystem::path log, std::size_t spare_connections = 0);

}  // namespace lkl::test

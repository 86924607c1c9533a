#pragma once

// Sign-in with a Google account: the OAuth flow for installed applications
// (authorization code with PKCE and a one-time loopback redirect), the code
// exchange at Google's token endpoint, and the backend's sign-in with the
// identity token. A new player must first choose a name: the backend then
// refuses the token, the launcher keeps it, and the next call that brings a
// name sends the kept token again without another visit to Google.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.h"
#include "core/result.h"

namespace lkl::app {
class AppState;
}

namespace lkl::google {

struct GoogleOptions {
    // How long the browser has to come back, counted from the moment it was
    // opened.
    std::chrono::milliseconds redirect_wait = std::chrono::seconds(300);
};

// The address the browser is sent to. The client id and the redirect URI are
// query-encoded; the challenge and the state are URL-safe as they are.
std::string authorization_url(std::string_view endpoint, std::string_view client_id,
                              std::string_view redirect_uri, std::string_view challenge,
                              std::string_view state);

// The whole sign-in. With a name (even an empty one) and a kept token, that
// token goes to the backend at once: no config read, no listener, no browser.
// The name is sent trimmed of white space, or as null when there is none.
// The stored session is never cleared here.
Result<api::Account> google_login(app::AppState& state, const std::optional<std::string>& name,
                                  const GoogleOptions& options = {});

}  // namespace lkl::google

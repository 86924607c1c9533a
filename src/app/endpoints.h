#pragma once

#include <string>

namespace lkl::app {

// The outside services the launcher talks to besides its backend, by their
// public addresses. Tests point them at loopback servers.
struct Endpoints {
    std::string google_auth = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string google_token = "https://oauth2.googleapis.com/token";
};

}  // namespace lkl::app

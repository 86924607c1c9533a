#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "http/client.h"

namespace lkl::google {

// LKL_GOOGLE_CLIENT_SECRET as the program took it at start, when it was set,
// valid UTF-8 and not empty. It goes nowhere but the token form.
std::optional<std::string> google_client_secret();

// What the token endpoint needs to turn an authorization code into tokens.
struct CodeExchange {
    std::string code;
    std::string client_id;
    std::string redirect_uri;
    std::string code_verifier;
    std::optional<std::string> client_secret;
};

// POSTs the form to the token endpoint with the given client and gives the
// identity token of the answer. No answer: "network" with the client's text;
// a status outside 2xx: "google_unavailable" "token exchange: HTTP <status>";
// a body that is not a token answer: "network"; no id_token:
// "google_unavailable" "no id_token".
Result<std::string> exchange_code(const std::shared_ptr<http::Client>& client,
                                  const std::string& token_url, const CodeExchange& exchange);

}  // namespace lkl::google

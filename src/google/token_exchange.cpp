/*
 * Trades an authorization code for an identity token with one POST. The fields are form-encoded
 * into the request body, api::send_once carries it through the caller's client, and the answer
 * passes a status check, then decoding, then a check for id_token; the first step that fails
 * decides the error.
 */
#include "google/token_exchange.h"

#include "api/backend.h"
#include "core/client_secret.h"
#include "core/text.h"
#include "http/form.h"
#include "http/reason.h"

namespace lkl::google {

std::optional<std::string> google_client_secret() {
    auto secret = kept_client_secret();
    // An empty secret counts as unset, so this never yields a blank client_secret for the form.
    if (!secret || secret->empty() || !is_valid_utf8(*secret))
        return std::nullopt;
    return secret;
}

Result<std::string> exchange_code(const std::shared_ptr<http::Client>& client,
                                  const std::string& token_url, const CodeExchange& exchange) {
    std::vector<http::FormField> fields{
        {"grant_type", "authorization_code"},      {"code", exchange.code},
        {"client_id", exchange.client_id},         {"redirect_uri", exchange.redirect_uri},
        {"code_verifier", exchange.code_verifier},
    };
    if (exchange.client_secret)
        fields.push_back({"client_secret", *exchange.client_secret});

    http::Request request{.method = http::Method::post, .url = token_url};
    request.body = http::form_body(fields);

    // Google is not the backend: its error bodies are not read, only the
    // status tells what went wrong.
    api::ApiHandle google{"", client};
    api::BackendAnswer answer = LKL_TRY(api::send_once(google, request));
    // Checked before decoding, so an error page is reported by its status and not as a malformed
    // body.
    if (answer.status < 200 || answer.status > 299)
        return new_error(ErrorCode::google_unavailable,
                         "token exchange: HTTP " + http::status_text(answer.status));
    api::TokenResponse tokens = LKL_TRY(api::decode_body<api::TokenResponse>(answer));
    if (!tokens.id_token)
        return new_error(ErrorCode::google_unavailable, "no id_token");
    return std::move(*tokens.id_token);
}

}  // namespace lkl::google

/*
 * Signs the player in with an identity token, either one kept from an earlier refusal or a new one
 * fetched through the browser. google_login picks the source, identity_token_from_browser turns a
 * browser visit into a token, and sign_in_with_token posts it to the backend. The pending token in
 * the app state links two calls: a refusal that another try can cure stores it, and a later call
 * with a name picks it up.
 */
#include "google/google_login.h"

#include "api/accounts.h"
#include "api/backend.h"
#include "app/app_state.h"
#include "core/text.h"
#include "google/pkce.h"
#include "google/redirect.h"
#include "google/socket.h"
#include "google/token_exchange.h"

namespace lkl::google {

namespace {

// The browser's part: from the backend's client id to an identity token.
Result<std::string> identity_token_from_browser(app::AppState& state, const api::ApiHandle& api,
                                                const GoogleOptions& options) {
    api::BackendConfig config = LKL_TRY(api::fetch_config(api));
    if (!config.google_client_id)
        return new_error(ErrorCode::google_unavailable, "not configured");
    const std::string& client_id = *config.google_client_id;

    // Listening starts before the browser opens: the port is part of the redirect URI, and the
    // answer may come at once.
    Listener listener = LKL_TRY(listen_on_loopback());
    std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener.port);
    // Two separate values are needed, since the state is visible in the address and comes back
    // with the redirect, while the verifier must stay here until the exchange.
    std::string verifier = LKL_TRY(random_token());
    std::string expected_state = LKL_TRY(random_token());

    // The browser's command line is readable by other programs, so the
    // address holds nothing secret: the verifier only travels in the form.
    std::string url = authorization_url(state.services.endpoints.google_authorization, client_id,
                                        redirect_uri, code_challenge(verifier), expected_state);
    if (auto opened = state.services.open_url(url); !opened.ok())
        return new_error(ErrorCode::google_unavailable, opened.error().message);

    // A fixed point in time, so stray requests to the listener do not prolong the wait.
    auto deadline = std::chrono::steady_clock::now() + options.redirect_wait;
    std::string code = LKL_TRY(wait_for_redirect(std::move(listener), expected_state, deadline));

    // The token endpoint compares the redirect URI with the one in the authorization request, so
    // the very same string is sent again.
    return exchange_code(state.api_client, state.services.endpoints.google_token,
                         CodeExchange{
                             .code = std::move(code),
                             .client_id = client_id,
                             .redirect_uri = std::move(redirect_uri),
                             .code_verifier = std::move(verifier),
                             .client_secret = google_client_secret(),
                         });
}

bool keeps_token(const Error& error) {
    // The backend wants another try with the same identity: a name, another
    // name, or a better-formed one.
    return error.code() == "name_required" || error.code() == "conflict" ||
           error.code() == "bad_request";
}

Result<api::Account> sign_in_with_token(app::AppState& state, const api::ApiHandle& api,
                                        const std::string& id_token,
                                        const std::optional<std::string>& name) {
    api::OrderedJson body = api::OrderedJson::object();
    body["idToken"] = id_token;
    // " Ann " is sent as "Ann" and a name of blanks as an empty string; only an absent name
    // becomes null.
    body["name"] = name ? api::OrderedJson(std::string(trim_unicode_whitespace(*name)))
                        : api::OrderedJson(nullptr);
    auto request = api::backend_request(http::Method::post, api::launcher_url(api.base, "/google"));
    api::with_json_body(request, body);

    auto session = api::read_json<api::SessionOut>(api, request);
    if (!session.ok()) {
        bool keep = keeps_token(session.error());
        // Each refusal settles the kept token anew: "conflict" stores this one, while a code
        // outside keeps_token clears it, so the next call needs the browser again.
        state.set_pending_google_token(keep ? std::optional<std::string>(id_token) : std::nullopt);
        return session.release_error();
    }
    return api::finish_sign_in(state, session.value());
}

}  // namespace

std::string authorization_url(std::string_view endpoint, std::string_view client_id,
                              std::string_view redirect_uri, std::string_view challenge,
                              std::string_view state) {
    std::string url(endpoint);
    // This part is already encoded: %20 is the space between the two scopes. S256 has to match the
    // hash used by code_challenge.
    url += "?response_type=code&scope=openid%20email&code_challenge_method=S256&client_id=";
    url += api::encode_query_value(client_id);
    url += "&redirect_uri=";
    url += api::encode_query_value(redirect_uri);
    url += "&code_challenge=";
    url += challenge;
    url += "&state=";
    url += state;
    return url;
}

Result<api::Account> google_login(app::AppState& state, const std::optional<std::string>& name,
                                  const GoogleOptions& options) {
    api::ApiHandle api = api::backend_base_url(state);
    std::optional<std::string> id_token;
    // Without a name a kept token is passed over, and the sign-in starts afresh in the browser.
    if (name)
        id_token = state.pending_google_token();
    if (!id_token)
        id_token = LKL_TRY(identity_token_from_browser(state, api, options));
    return sign_in_with_token(state, api, *id_token, name);
}

}  // namespace lkl::google

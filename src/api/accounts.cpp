/*
 * Signs the player in and out, registers accounts and resets passwords through backend requests,
 * and keeps the stored session in step with the answers. Each call takes a new ApiHandle from the
 * settings, builds its request and sends it with the helpers of backend.cpp. Password sign-in and
 * confirmed registration both end in finish_sign_in, which stores the session before it reads the
 * account. The two start steps and the password reset report only success or an Error and leave
 * the session alone.
 */
#include "api/accounts.h"

#include <nlohmann/json.hpp>

#include "api/backend.h"
#include "app/app_state.h"
#include "app/session.h"
#include "core/text.h"

namespace lkl::api {

namespace {

// White space alone trims to an empty string, which is still sent: nothing is rejected here.
std::string trimmed(std::string_view text) {
    return std::string(trim_unicode_whitespace(text));
}

// POST of a JSON object built from arguments, no credential.
http::Request post(const ApiHandle& api, std::string_view path, const nlohmann::json& body) {
    auto request = backend_request(http::Method::post, launcher_url(api.base, path));
    with_json_body(request, body);
    return request;
}

// An error status still becomes an Error, but after a 2xx the body is never looked at, so one that
// broke off counts as success.
Result<void> send_ignoring_body(const ApiHandle& api, const http::Request& request) {
    LKL_TRY(send_checked(api, request));
    return {};
}

}  // namespace

Result<Account> login(app::AppState& state, std::string_view login, std::string_view password) {
    ApiHandle api = backend_base_url(state);
    nlohmann::json body{{"login", trimmed(login)}, {"password", std::string(password)}};
    SessionOut session = LKL_TRY(read_json<SessionOut>(api, post(api, "/login", body)));
    return finish_sign_in(state, session);
}

Result<void> register_start(app::AppState& state, std::string_view name, std::string_view email,
                            std::string_view password) {
    ApiHandle api = backend_base_url(state);
    nlohmann::json body{
        {"email", trimmed(email)}, {"name", trimmed(name)}, {"password", std::string(password)}};
    return send_ignoring_body(api, post(api, "/register/start", body));
}

Result<Account> register_confirm(app::AppState& state, std::string_view email,
                                 std::string_view code) {
    ApiHandle api = backend_base_url(state);
    nlohmann::json body{{"code", trimmed(code)}, {"email", trimmed(email)}};
    SessionOut session = LKL_TRY(read_json<SessionOut>(api, post(api, "/register/confirm", body)));
    // The confirmation answer carries a session of its own, so a new player is signed in without a
    // login call.
    return finish_sign_in(state, session);
}

Result<void> reset_start(app::AppState& state, std::string_view email) {
    ApiHandle api = backend_base_url(state);
    // A single pair still makes an object, {"email": "..."}, because its first item is a string.
    nlohmann::json body{{"email", trimmed(email)}};
    return send_ignoring_body(api, post(api, "/password/reset/start", body));
}

Result<void> reset_confirm(app::AppState& state, std::string_view email, std::string_view code,
                           std::string_view password) {
    ApiHandle api = backend_base_url(state);
    nlohmann::json body{
        {"code", trimmed(code)}, {"email", trimmed(email)}, {"password", std::string(password)}};
    return send_ignoring_body(api, post(api, "/password/reset/confirm", body));
}

void logout(app::AppState& state) {
    if (auto token = app::session_token(state); token.ok()) {
        ApiHandle api = backend_base_url(state);
        auto request = backend_request(http::Method::post, launcher_url(api.base, "/logout"));
        with_bearer(request, token.value());
        // The backend's view of the session does not change what happens here:
        // the player asked to be signed out.
        (void)send_checked(api, request);
    }
    // Only now, so that commands running meanwhile still find the session.
    app::clear_session(state);
}

Result<std::optional<Account>> account(app::AppState& state) {
    auto token = app::session_token(state);
    if (!token.ok())
        return std::optional<Account>();
    // The wrapper has already cleared the session when "unauthorized" comes back; the check
    // further down only turns that same error into none. Other errors, such as a lost network,
    // reach the caller and leave the player signed in.
    auto fetched = forget_session_if_unauthorized(
        state, fetch_account(backend_base_url(state), token.value()));
    if (fetched.ok())
        return std::optional<Account>(fetched.release_value());
    if (is_backend_unauthorized(fetched.error()))
        return std::optional<Account>();
    return fetched.release_error();
}

Result<Account> finish_sign_in(app::AppState& state, const SessionOut& out) {
    app::Settings settings = state.settings_snapshot();
    // The address exactly as the settings hold it, so that loading compares
    // like with like.
    app::Session session{out.session, out.expires_at, out.name, settings.backendUrl};
    // The file comes first: if it cannot be written, the function returns here with the session in
    // memory and the pending Google token unchanged.
    LKL_TRY(app::save_session(session, state.data_dir));
    state.set_session(session);
    state.set_pending_google_token(std::nullopt);
    // Read afresh: the settings may have changed while the sign-in ran.
    ApiHandle api = backend_base_url(state);
    // Not wrapped in forget_session_if_unauthorized, so even an "unauthorized" here keeps the
    // session just stored.
    return fetch_account(api, out.session);
}

}  // namespace lkl::api

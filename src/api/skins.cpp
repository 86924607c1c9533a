/*
 * Looks up public player skins and changes the signed-in player's own. Setting and clearing share
 * change_skin, which sends the change and then reads the account back; a failure at either step is
 * returned as the result.
 */
#include "api/skins.h"

#include "api/backend.h"
#include "api/picture.h"
#include "app/app_state.h"

namespace lkl::api {

namespace {

bool name_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The request, then the account read with the same base, client and token.
Result<Account> change_skin(app::AppState& state, http::Method method, const Skin* skin) {
    // Taken first, so that a missing session returns before a request is built.
    std::string token = LKL_TRY(app::session_token(state));
    ApiHandle api = backend_base_url(state);
    auto request = backend_request(method, launcher_url(api.base, "/me/skin"));
    with_bearer(request, token);
    // Only set_skin passes a skin; clear_skin passes null, and its request gets no JSON body.
    if (skin)
        with_json_body(request, OrderedJson(*skin));
    LKL_TRY(forget_session_if_unauthorized(state, send_checked(api, request)));
    return forget_session_if_unauthorized(state, fetch_account(api, token));
}

}  // namespace

bool valid_player_name(std::string_view name) {
    if (name.empty() || name.size() > 16)
        return false;
    // Bytes are tested, not letters, so one accented letter in UTF-8 is enough to reject the name.
    for (unsigned char c : name)
        if (!name_byte(c))
            return false;
    return true;
}

std::optional<std::string> player_skin(app::AppState& state, std::string_view name) {
    ApiHandle api = backend_base_url(state);
    if (!valid_player_name(name))
        return std::nullopt;
    return fetch_png_data_url(api, api.base + "/v1/skins/" + std::string(name), skin_size_limit);
}

Result<Account> set_skin(app::AppState& state, const Skin& skin) {
    return change_skin(state, http::Method::put, &skin);
}

Result<Account> clear_skin(app::AppState& state) {
    return change_skin(state, http::Method::del, nullptr);
}

}  // namespace lkl::api

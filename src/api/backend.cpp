/*
 * Forms the backend requests, sends them and sorts the answers into records and Errors. A call
 * takes its base address and client from an ApiHandle, builds a request, and passes the answer
 * through send_once, check_status and decode_body in that order. Sending and judging are kept
 * apart: send_once succeeds with any status, and check_status decides what the status means. Most
 * reads run the whole chain through read_json, while fetch_update takes the steps one by one
 * because it must see a 404 first.
 */
#include "api/backend.h"

#include "app/app_state.h"
#include "core/json_write.h"
#include "core/text.h"
#include "http/reason.h"

namespace lkl::api {

// The base is copied, so a handle in use does not change when the settings do. A null client
// passes through here and is caught in send_once.
ApiHandle trim_trailing_slashes(std::string_view text, std::shared_ptr<http::Client> client) {
    return ApiHandle{std::string(without_trailing_slashes(text)), std::move(client)};
}

ApiHandle backend_base_url(const app::AppState& state) {
    return trim_trailing_slashes(state.backend_url(), state.api_client);
}

// No slash is added, so the path must bring its own: "b/api" and "/me" give
// "b/api/v1/launcher/me". A query in the path must already be encoded.
std::string launcher_url(std::string_view base, std::string_view path) {
    std::string url(base);
    url += "/v1/launcher";
    url += path;
    return url;
}

// The request starts without a credential or body; a caller that needs them adds them with
// with_bearer and with_json_body.
http::Request backend_request(http::Method method, std::string url) {
    http::Request request;
    request.method = method;
    request.url = std::move(url);
    return request;
}

http::Request& with_bearer(http::Request& request, std::string_view token) {
    // A token holding a control character makes the request a builder error in
    // the HTTP layer before anything is sent.
    request.headers.set("Authorization", "Bearer " + std::string(token));
    return request;
}

http::Request& with_json_body(http::Request& request, const nlohmann::json& object) {
    request.body = http::Body{"application/json", json::dump_compact(object)};
    return request;
}

http::Request& with_json_body(http::Request& request, const OrderedJson& object) {
    request.body = http::Body{"application/json", json::dump_compact(object)};
    return request;
}

Error decoding_error() {
    return new_error(ErrorCode::network, "error decoding response body");
}

Result<BackendAnswer> send_once(const ApiHandle& api, const http::Request& request) {
    // A handle without a client gives an ordinary error instead of a null dereference.
    if (!api.client)
        return new_error(ErrorCode::network, "builder error");
    auto sent = api.client->send(request);
    BackendAnswer answer;
    if (sent.ok()) {
        http::Response& response = sent.value();
        answer.status = response.status;
        answer.headers = std::move(response.headers);
        answer.body = std::move(response.body);
        return answer;
    }
    const http::HttpError& failure = sent.error();
    // With a status line in hand the answer goes on: whether a body that
    // broke off matters is for the reader of the body to decide.
    if (!failure.status)
        return http::error_from_http(failure);
    // The headers stay empty on this path. A 200 whose body broke off is returned as a success
    // with the failure inside: decode_body then reports it, while a caller that ignores the body
    // succeeds.
    answer.status = *failure.status;
    answer.body = failure;
    return answer;
}

Result<BackendAnswer> send_checked(const ApiHandle& api, const http::Request& request) {
    BackendAnswer answer = LKL_TRY(send_once(api, request));
    return check_status(std::move(answer));
}

Result<BackendAnswer> check_status(BackendAnswer answer) {
    // A redirect status that gets this far is an error like 4xx and 5xx.
    if (answer.status >= 200 && answer.status <= 299)
        return answer;
    // A body that could not be read counts as an empty one.
    std::string_view body =
        answer.body.ok() ? std::string_view(answer.body.value()) : std::string_view();
    if (auto api_error = json::parse<ApiError>(body); api_error.ok())
        return Error::from_backend(std::move(api_error->error), std::move(api_error->message));
    // A 502 with an HTML page ends here as "HTTP 502 Bad Gateway", without the backend mark, so it
    // can never count as the backend's "unauthorized".
    return new_error(ErrorCode::network, http::status_line_text(answer.status));
}

// An "unauthorized" is only returned; whether it ends the stored session is up to the caller.
Result<Account> fetch_account(const ApiHandle& api, std::string_view token) {
    auto request = backend_request(http::Method::get, launcher_url(api.base, "/me"));
    with_bearer(request, token);
    return read_json<Account>(api, request);
}

Result<BackendConfig> fetch_config(const ApiHandle& api) {
    return read_json<BackendConfig>(
        api, backend_request(http::Method::get, launcher_url(api.base, "/config")));
}

// The platform key goes into the path as it is, so it must already be fit for a URL.
Result<std::optional<Update>> fetch_update(const ApiHandle& api, std::string_view platform_key) {
    auto request = backend_request(http::Method::get,
                                   launcher_url(api.base, "/update/" + std::string(platform_key)));
    BackendAnswer answer = LKL_TRY(send_once(api, request));
    // No update is a 404, whatever the body holds; this comes before the
    // status rule.
    if (answer.status == 404)
        return std::optional<Update>();
    BackendAnswer checked = LKL_TRY(check_status(std::move(answer)));
    // A 2xx answer that does not hold an Update is a decoding error, not "no update".
    Update update = LKL_TRY(decode_body<Update>(checked));
    return std::optional<Update>(std::move(update));
}

Result<Manifest> fetch_manifest(const ApiHandle& api, std::string_view pack) {
    auto request = backend_request(
        http::Method::get, launcher_url(api.base, "/manifest?pack=" + encode_query_value(pack)));
    return read_json<Manifest>(api, request);
}

Result<GameToken> fetch_game_token(const ApiHandle& api, std::string_view token) {
    auto request = backend_request(http::Method::post, launcher_url(api.base, "/me/token"));
    with_bearer(request, token);
    return read_json<GameToken>(api, request);
}

// Encoding keeps the value from ending its parameter early or starting another: "a b&c" becomes
// "a%20b%26c".
std::string encode_query_value(std::string_view text) {
    return percent_encode(text, [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~';
    });
}

// The code alone is not enough: an error made locally with the same code must not sign the player
// out.
bool is_backend_unauthorized(const Error& error) {
    return error.backend() && error.is(ErrorCode::unauthorized);
}

// Defined here so that the template in the header can clear the session with only a forward
// declaration of AppState.
void forget_session(app::AppState& state) {
    app::clear_session(state);
}

}  // namespace lkl::api

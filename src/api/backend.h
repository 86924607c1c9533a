#pragma once

// How the launcher talks to the maker's backend: where the base address comes
// from, how request URLs and bodies are formed, and the one rule that turns an
// answer into a value or an Error. Requests are sent exactly once; nothing here
// retries, and no lock is held while a request is in flight.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/records.h"
#include "core/error.h"
#include "core/result.h"
#include "http/client.h"

namespace lkl::app {
class AppState;
}

namespace lkl::api {

// What every backend call takes. Made per command (or per step that needs
// one) and dropped at its end, never stored: the base follows the settings.
struct ApiHandle {
    std::string base;  // the backend address without trailing "/"
    std::shared_ptr<http::Client> client;
};

// The address without its trailing slashes (only those), with the client.
ApiHandle trim_trailing_slashes(std::string_view text, std::shared_ptr<http::Client> client);

// The configured backend address (read under the settings lock, which is held
// for the copy only) with the shared API client. Never fails.
ApiHandle backend_base_url(const app::AppState& state);

// base + "/v1/launcher" + path. Paths are appended, never resolved, so a base
// ending in /api keeps it.
std::string launcher_url(std::string_view base, std::string_view path);

// ---- Building requests -------------------------------------------------------

http::Request backend_request(http::Method method, std::string url);
// "Authorization: Bearer <token>", the token exactly as stored.
http::Request& with_bearer(http::Request& request, std::string_view token);
// A compact JSON object with Content-Type application/json. A plain object
// (nlohmann::json) writes its keys in ascending byte order, which is the order
// the backend has always received for bodies built from arguments.
http::Request& with_json_body(http::Request& request, const nlohmann::json& object);
// A record's body keeps the record's own key order.
http::Request& with_json_body(http::Request& request, const OrderedJson& object);

// ---- Answers -----------------------------------------------------------------

// An answer whose status line arrived. The body is what could be read of it;
// a body that broke off is kept as the failure, so callers that never look at
// the body are not failed by it.
struct BackendAnswer {
    int status = 0;
    http::Headers headers;
    Result<std::string, http::HttpError> body{std::string()};
};

// Sends once and hands over any answer whose status line arrived. A request
// that cannot be formed gives {"network", "builder error"} and nothing is sent;
// no answer gives {"network", "error sending request"}.
Result<BackendAnswer> send_once(const ApiHandle& api, const http::Request& request);

// Sends once. A request that cannot be formed gives {"network", "builder
// error"} and nothing is sent; no answer gives {"network", "error sending
// request"}; then check_status.
Result<BackendAnswer> send_checked(const ApiHandle& api, const http::Request& request);

// 200..299 passes unchanged. Otherwise an ApiError body becomes the backend's
// Error (backend true); any other body, or one that broke off, becomes
// {"network", "HTTP <status> <standard reason phrase>"}.
Result<BackendAnswer> check_status(BackendAnswer answer);

// The answer's whole body as a record: a body that broke off gives the HTTP
// client's text, a body that is not the record {"network", "error decoding
// response body"}.
template <class T>
Result<T> decode_body(const BackendAnswer& answer);

// send_checked, then decode_body.
template <class T>
Result<T> read_json(const ApiHandle& api, const http::Request& request) {
    BackendAnswer answer = LKL_TRY(send_checked(api, request));
    return decode_body<T>(answer);
}

Error decoding_error();

template <class T>
Result<T> decode_body(const BackendAnswer& answer) {
    if (!answer.body.ok())
        return http::error_from_http(answer.body.error());
    auto record = json::parse<T>(answer.body.value());
    if (!record.ok())
        return decoding_error();
    return record.release_value();
}

// ---- Shared reads ------------------------------------------------------------

// GET /v1/launcher/me with the bearer header.
Result<Account> fetch_account(const ApiHandle& api, std::string_view token);
// GET /v1/launcher/config, no credential.
Result<BackendConfig> fetch_config(const ApiHandle& api);
// GET /v1/launcher/update/<platform key>, no credential. 404 means no update,
// whatever its body says; every other status goes through check_status.
Result<std::optional<Update>> fetch_update(const ApiHandle& api, std::string_view platform_key);

// GET /v1/launcher/manifest?pack=<id>, no credential; every status outside
// 200..299 is an error (404 included).
Result<Manifest> fetch_manifest(const ApiHandle& api, std::string_view pack);
// POST /v1/launcher/me/token with the bearer header and no body.
Result<GameToken> fetch_game_token(const ApiHandle& api, std::string_view token);

// A query value with every byte but A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string encode_query_value(std::string_view text);

// ---- The stored session ------------------------------------------------------

// The backend's own "unauthorized" (backend true, code byte for byte).
bool is_backend_unauthorized(const Error& error);

// Forgets the stored session (memory and session.json) when the result is the
// backend's "unauthorized"; the result goes on unchanged either way. Only the
// commands whose contract says so apply it.
template <class T>
Result<T> forget_session_if_unauthorized(app::AppState& state, Result<T> result);

void forget_session(app::AppState& state);

template <class T>
Result<T> forget_session_if_unauthorized(app::AppState& state, Result<T> result) {
    if (!result.ok() && is_backend_unauthorized(result.error()))
        forget_session(state);
    return result;
}

}  // namespace lkl::api

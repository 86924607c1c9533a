#pragma once

// Requests to the outside services the installation reads documents from (the
// Java runtime API, Mojang's metadata, NeoForge's repository).

#include <string>

#include "core/json_read.h"
#include "core/result.h"
#include "http/client.h"

namespace lkl::http {

// GETs the URL with no header beyond the client's own and gives the body of an
// answer in 200 to 299. Failures are "network": the client's text, or
// "HTTP <status> <reason>" for an answer outside 2xx, which no client text
// describes (its body is not looked at).
Result<std::string> fetch_service_body(Client& client, const std::string& url);

// The same, with the body read as a T by the strict reader; a body that is no
// T is "network" "error decoding response body".
template <class T>
Result<T> fetch_service_json(Client& client, const std::string& url) {
    std::string body = LKL_TRY(fetch_service_body(client, url));
    auto value = json::parse<T>(body);
    if (!value.ok())
        return error_from_http(HttpError{.kind = HttpErrorKind::decode});
    return value.release_value();
}

}  // namespace lkl::http

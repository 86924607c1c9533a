/*
 * Turns an HttpError into a fixed phrase and then into the program's general Error. The kind alone
 * picks the phrase, except for aborted, where having a status decides. The detail text reaches the
 * result only for internal errors.
 */
#include "http/http_error.h"

namespace lkl::http {

std::string_view http_error_text(const HttpError& error) {
    switch (error.kind) {
        case HttpErrorKind::builder:
            return "builder error";
        case HttpErrorKind::request:
            return "error sending request";
        case HttpErrorKind::body:
            return "request or response body error";
        case HttpErrorKind::decode:
            return "error decoding response body";
        case HttpErrorKind::redirect:
            return "error following redirect";
        case HttpErrorKind::upgrade:
            return "error upgrading connection";
        case HttpErrorKind::aborted:
            return error.status ? "request or response body error" : "error sending request";
        case HttpErrorKind::internal:
            return "internal error";
    }
    // Each listed kind returns above, so only a value outside the enumerators gets here.
    return "error sending request";
}

Error error_from_http(const HttpError& error) {
    if (error.kind == HttpErrorKind::internal)
        return new_error(ErrorCode::internal, error.detail);
    return new_error(ErrorCode::network, std::string(http_error_text(error)));
}

}  // namespace lkl::http

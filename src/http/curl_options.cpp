/*
 * Prepares curl for use: the global initialisation and the options shared by the easy handles.
 * Both report failure as a builder error without an HTTP status.
 */
#include "http/curl_options.h"

#include <mutex>

namespace lkl::http {

namespace {

HttpError setup_error(CURLcode code) {
    return HttpError{HttpErrorKind::builder, std::nullopt, curl_easy_strerror(code)};
}

// curl takes a timeout of 0 as "use the default" or "no limit", so a zero or negative duration
// becomes 1 ms, the shortest real one; 5 s gives 5000.
long milliseconds(Duration duration) {
    return duration.count() <= 0 ? 1L : static_cast<long>(duration.count());
}

}  // namespace

Result<void, HttpError> ensure_curl_initialised() {
    // A static local is initialised once even when threads race for it. The code is kept, so a
    // failed first attempt is final and later calls return the same error.
    static CURLcode result = [] { return curl_global_init(CURL_GLOBAL_DEFAULT); }();
    if (result != CURLE_OK)
        return setup_error(result);
    return {};
}

Result<void, HttpError> apply_config(CURL* easy, const ClientConfig& config) {
    if (!easy)
        return HttpError{HttpErrorKind::builder, std::nullopt, "no easy handle"};
    // The value reaches curl's variadic call with its own type, so numeric options must be passed
    // as long (1L, not 1).
    auto set = [&](CURLoption option, auto value) -> bool {
        CURLcode code = curl_easy_setopt(easy, option, value);
        return code == CURLE_OK;
    };
    // The chain stops at the first option curl refuses, which leaves the handle partly configured.
    // An absent total_timeout passes 0L directly, meaning no limit; through milliseconds() it
    // would become 1 ms.
    bool ok =
        set(CURLOPT_NOSIGNAL, 1L) && set(CURLOPT_PROTOCOLS_STR, "http,https") &&
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && set(CURLOPT_FOLLOWLOCATION, 1L) &&
        set(CURLOPT_MAXREDIRS, kMaxRedirects) &&
        // A credential set for one host must not reach another one after a
        // redirect; curl also treats another port or scheme as another host.
        set(CURLOPT_UNRESTRICTED_AUTH, 0L) && set(CURLOPT_SSL_VERIFYPEER, 1L) &&
        set(CURLOPT_SSL_VERIFYHOST, 2L) && set(CURLOPT_POSTREDIR, 0L) &&
        set(CURLOPT_AUTOREFERER, 0L) &&
        set(CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr)) &&
        set(CURLOPT_HTTP_CONTENT_DECODING, 0L) && set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
        set(CURLOPT_TCP_KEEPALIVE, 1L) &&
        set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds(config.connect_timeout)) &&
        set(CURLOPT_TIMEOUT_MS, config.total_timeout ? milliseconds(*config.total_timeout) : 0L) &&
        set(CURLOPT_USERAGENT, config.user_agent.empty() ? static_cast<const char*>(nullptr)
                                                         : config.user_agent.c_str());
    if (!ok)
        return HttpError{HttpErrorKind::builder, std::nullopt, "unsupported curl option"};
    return {};
}

}  // namespace lkl::http

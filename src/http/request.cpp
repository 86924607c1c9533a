/*
 * Checks and rewrites the parts of a request before they reach the transport, with libcurl's URL
 * parser doing the parsing. A caller's URL is escaped, parsed and read back in curl's form. For
 * redirects, a Location is resolved against its base, the result reduced to an origin, and that
 * origin compared with the one it came from. The functions share no state: those that parse make
 * their own curl handle, which is freed on return.
 */
#include "http/request.h"

#include <curl/curl.h>

#include <memory>

#include "core/text.h"

namespace lkl::http {

namespace {

HttpError builder_error(std::string detail) {
    return HttpError{HttpErrorKind::builder, std::nullopt, std::move(detail)};
}

bool needs_escape(unsigned char c) {
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' ||
           c >= 0x80;
}

// curl's parser rejects a raw space in a path and turns one in a query into '+';
// encode them (and the other bytes a browser would encode) before it sees them.
// The authority is left alone so that a broken host name still fails.
std::string escape_after_authority(std::string_view url) {
    auto scheme_end = url.find("://");
    std::size_t rest = 0;
    if (scheme_end != std::string_view::npos) {
        rest = url.find_first_of("/?#", scheme_end + 3);
        if (rest == std::string_view::npos)
            rest = url.size();
    }
    // The predicate names the bytes to keep, hence the negation. A '%' is kept, so escapes already
    // in the URL are not encoded twice.
    return std::string(url.substr(0, rest)) +
           percent_encode(url.substr(rest), [](unsigned char c) { return !needs_escape(c); });
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Owns a string that curl_url_get allocated; curl_free accepts null, so a failed get needs no
// special case.
struct CurlString {
    char* text = nullptr;
    ~CurlString() { curl_free(text); }
};

}  // namespace

Result<std::string, HttpError> normalize_url(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed)
        return builder_error("out of memory");
    std::string escaped = escape_after_authority(url);
    // c_str() ends at the first NUL for curl, which would then judge only the text before it.
    if (escaped.find('\0') != std::string::npos)
        return builder_error("NUL in URL");
    // With no flags curl guesses no scheme, so "example.com/x" fails here.
    if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, escaped.c_str(), 0);
        rc != CURLUE_OK)
        return builder_error(curl_url_strerror(rc));

    CurlString scheme;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK)
        return builder_error("no scheme");
    std::string_view scheme_text(scheme.text);
    if (scheme_text != "http" && scheme_text != "https")
        return builder_error("scheme not allowed");

    CurlString host;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK || !*host.text)
        return builder_error("no host");

    CurlString full;
    if (CURLUcode rc = curl_url_get(parsed.get(), CURLUPART_URL, &full.text, 0); rc != CURLUE_OK)
        return builder_error(curl_url_strerror(rc));
    return std::string(full.text);
}

std::optional<Origin> url_origin(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    std::string text(url);
    if (!parsed || text.find('\0') != std::string::npos ||
        curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
        CurlString value;
        if (curl_url_get(parsed.get(), which, &value.text, flags) != CURLUE_OK || !value.text)
            return std::nullopt;
        return std::string(value.text);
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port)
        return std::nullopt;
    return Origin{to_lower_ascii(*scheme), to_lower_ascii(*host), std::move(*port)};
}

std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    std::string base_text(base);
    std::string reference_text(reference);
    if (!parsed || base_text.find('\0') != std::string::npos ||
        reference_text.find('\0') != std::string::npos ||
        curl_url_set(parsed.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK ||
        curl_url_set(parsed.get(), CURLUPART_URL, reference_text.c_str(),
                     CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;
    CurlString full;
    if (curl_url_get(parsed.get(), CURLUPART_URL, &full.text, 0) != CURLUE_OK || !full.text)
        return std::nullopt;
    return std::string(full.text);
}

bool keeps_to_its_origin(const Request& request) {
    // A body that is present but empty counts too.
    return request.body.has_value() || request.headers.contains("Authorization");
}

bool may_follow(const Origin& from, const Origin& to) {
    if (to == from)
        return true;
    // From http port 8080, https on 8080 is allowed but https on 443 is not; from port 80 both 80
    // and 443 are.
    bool upgrade = from.scheme == "http" && to.scheme == "https" && to.host == from.host;
    return upgrade && (to.port == from.port || (from.port == "80" && to.port == "443"));
}

bool valid_header_name(std::string_view name) {
    if (name.empty())
        return false;
    for (unsigned char c : name) {
        bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                     std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) !=
                         std::string_view::npos;
        if (!token)
            return false;
    }
    return true;
}

bool valid_header_value(std::string_view value) {
    // The bytes are read as unsigned: as signed chars, those from 0x80 up would be negative and
    // fail the test below 0x20. An empty value passes.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

}  // namespace lkl::http

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lkl::http {

// The registry phrase for a status code, as the IANA registry read before RFC 9110
// renamed a few (413 is "Payload Too Large", 422 "Unprocessable Entity"). The
// server's own phrase is never used: it is free text and may say anything.
std::optional<std::string_view> standard_reason(int status);

// standard_reason, or "<unknown status code>" for a code without a phrase.
std::string_view reason_phrase(int status);

// "404 Not Found", "599 <unknown status code>".
std::string status_text(int status);

// "HTTP 404 Not Found".
std::string status_line_text(int status);

}  // namespace lkl::http

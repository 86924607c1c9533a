// The loopback redirect of Google sign-in: whatever a local program sends to
// the listener, the first line and its query are read without fault. The
// input is also cut into a state and a code (at the first line feed) that a
// browser brings back percent-encoded in the redirect's request line: the
// sign-in must read both back byte for byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "google/redirect.h"
#include "property.h"

namespace lkl::fuzz {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void any_request(std::string_view request) {
    std::string line = google::request_line(request);
    require(is_valid_utf8(line) && line.find('\n') == std::string::npos,
            "the request line is one line of UTF-8", line);
    for (std::string_view key : {"state", "code", "error"}) {
        if (auto value = google::query_param(line, key))
            require(is_valid_utf8(*value), "a query value is UTF-8", line);
    }
}

void from_a_browser(std::string_view input) {
    std::string state = utf8_lossy(take_line(input));
    std::string code = utf8_lossy(input);
    std::string request = "GET /?state=" + percent_encode(state, unreserved) +
                          "&code=" + percent_encode(code, unreserved) +
                          "&scope=openid HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string line = google::request_line(request);
    require(google::query_param(line, "state") == state, "the state comes back", line);
    require(google::query_param(line, "code") == code, "the code comes back", line);
    require(!google::query_param(line, "error"), "no error is read into it", line);
}

}  // namespace
}  // namespace lkl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lkl::fuzz;
    std::string_view input = as_text(data, size);
    any_request(input);
    from_a_browser(input);
    return 0;
}

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/config.h"
#include "http/http_error.h"
#include "http/next.h"

namespace lkl::http {

// A body gathered in memory as it arrives, never past its limit. Every reader
// that keeps a whole answer goes through one, and so does every transfer for
// the trailers after a chunked body, so that no peer can make the program hold
// more than the limit:
//
//   BoundedBody body;
//   handlers.on_chunk = [&body](std::string_view chunk) { return body.add(chunk); };
//   auto head = client.stream(request, std::move(handlers));
//   if (body.overflowed()) ...  // the request fails as body_too_large(status)
class BoundedBody {
  public:
    explicit BoundedBody(std::size_t limit = kLargestBodyInMemory) : limit_(limit) {}

    // Next::stop once the body would pass the limit; what was gathered is
    // given back to the system then, and nothing more is kept.
    Next add(std::string_view chunk);

    bool overflowed() const { return overflowed_; }
    const std::string& text() const { return body_; }
    std::string take() { return std::move(body_); }

  private:
    std::size_t limit_;
    std::string body_;
    bool overflowed_ = false;
};

// How a transfer stopped by its body's limit ends: the body could not be read
// to its end ("request or response body error").
HttpError body_too_large(std::optional<int> status);

}  // namespace lkl::http

#include "http/bounded_body.h"

namespace lkl::http {

Next BoundedBody::add(std::string_view chunk) {
    if (overflowed_ || chunk.size() > limit_ - body_.size()) {
        overflowed_ = true;
        // Clearing keeps the capacity; only a swap hands the memory back.
        std::string().swap(body_);
        return Next::stop;
    }
    body_.append(chunk);
    return Next::proceed;
}

HttpError body_too_large(std::optional<int> status) {
    return HttpError{HttpErrorKind::body, status, "body larger than the limit"};
}

}  // namespace lkl::http

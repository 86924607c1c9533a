#include "http/service_request.h"

#include "http/reason.h"

namespace lkl::http {

namespace {

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

}  // namespace

Result<std::string> fetch_service_body(Client& client, const std::string& url) {
    auto answer = client.send(Request{.url = url});
    if (!answer.ok()) {
        const HttpError& failure = answer.error();
        // The status decides before the body does: a refusal whose body broke
        // off is still a refusal.
        if (failure.status && !is_success(*failure.status))
            return new_error(ErrorCode::network, status_line_text(*failure.status));
        return error_from_http(failure);
    }
    if (!is_success(answer->status))
        return new_error(ErrorCode::network, status_line_text(answer->status));
    return std::move(answer->body);
}

}  // namespace lkl::http

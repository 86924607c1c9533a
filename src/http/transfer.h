#pragma once

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "http/config.h"
#include "http/http_error.h"
#include "http/request.h"
#include "http/response.h"

namespace lkl::http {

enum class Next { proceed, stop };

// Callbacks of a streamed request. Both run on the thread that drives the
// transfer. Returning Next::stop ends it with HttpErrorKind::aborted; the
// handler keeps its own reason (a write failure, a size limit, a wrong range).
struct StreamHandlers {
    // The final answer's status and headers, before any body byte; once.
    std::function<Next(const ResponseHead&)> on_head{};
    // Each piece of the body as it arrives, in order.
    std::function<Next(std::string_view chunk)> on_chunk{};
};

// One request bound to its own easy handle: validated, configured and ready to
// be driven by an event loop. Client drives one through a private multi handle;
// a download pass may add many to its own multi handle:
//
//   auto transfer = LKL_TRY(Transfer::create(config, request, handlers));
//   curl_multi_add_handle(multi, transfer->easy());
//   ... poll no longer than transfer->wake_deadline(), call transfer->expired(now)
//   ... on CURLMSG_DONE (or when expired): remove it, then transfer->finish(code)
//
// CURLOPT_PRIVATE of the easy handle points at the Transfer.
class Transfer {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static Result<std::unique_ptr<Transfer>, HttpError> create(const ClientConfig& config,
                                                               const Request& request,
                                                               StreamHandlers handlers);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return easy_; }

    // When the loop must look at this transfer again even if no socket wakes it:
    // the end of the allowed silence. None when there is no silence limit.
    std::optional<TimePoint> wake_deadline() const;

    // True when the silence limit has passed or the request was cancelled; the
    // loop then removes the handle and calls finish(CURLE_ABORTED_BY_CALLBACK).
    bool expired(TimePoint now);

    // The outcome, given curl's result for the transfer. Rethrows an exception a
    // handler threw (it was held back while curl was on the stack).
    Result<ResponseHead, HttpError> finish(CURLcode code);

    const std::shared_ptr<Cancellation>& cancellation() const { return cancellation_; }

  private:
    Transfer() = default;

    static std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);
    static int on_connected(void* self, char*, char*, int, int);

    bool header_line(std::string_view line);
    bool block_complete();
    bool body(std::string_view chunk);
    void touch(TimePoint now) { last_activity_ = now; }
    bool handler_says_stop(const std::function<Next()>& call);

    enum class Stop { none, handler, silence, cancelled };

    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
    std::string url_;
    std::optional<Body> body_;
    StreamHandlers handlers_;
    std::shared_ptr<Cancellation> cancellation_;
    std::optional<Duration> idle_limit_;

    // Parsing of the current header block; blocks of 1xx answers and of
    // redirects that curl follows are dropped.
    int block_status_ = 0;
    bool block_has_location_ = false;
    std::vector<Headers::Field> block_fields_;
    bool head_done_ = false;
    ResponseHead head_;

    bool connected_ = false;
    TimePoint last_activity_{};
    curl_off_t last_upload_ = 0;
    Stop stop_ = Stop::none;
    std::exception_ptr handler_exception_;
};

}  // namespace lkl::http

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "http/bounded_body.h"
#include "http/config.h"
#include "http/http_error.h"
#include "http/next.h"
#include "http/pace.h"
#include "http/request.h"
#include "http/response.h"

namespace lkl::http {

class TransferGroup;

// Callbacks of a streamed request. Both run on the thread that drives the
// transfer. Returning Next::stop ends it with HttpErrorKind::aborted; the
// handler keeps its own reason (a write failure, a size limit, a wrong range).
// A handler that throws ends it with HttpErrorKind::internal, what it threw
// in the error's detail: nothing it throws goes through curl, or on to the
// caller.
struct StreamHandlers {
    // The final answer's status and headers, before any body byte; once.
    std::function<Next(const ResponseHead&)> on_head{};
    // Each piece of the body as it arrives, in order.
    std::function<Next(std::string_view chunk)> on_chunk{};
};

// One request, validated and configured, ready to be driven by a TransferGroup
// (Client::send and Client::stream make one and drive it themselves):
//
//   auto transfer = LKL_TRY(Transfer::create(config, request, handlers));
//   LKL_TRY(group.add(*transfer));
//   group.perform();                 // or group.turn() in a loop of one's own
//   auto head = transfer->finish();
class Transfer {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static Result<std::unique_ptr<Transfer>, HttpError> create(const ClientConfig& config,
                                                               const Request& request,
                                                               StreamHandlers handlers);
    // Leaves its group first when it is still in one.
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // True once its group has ended it: done, stopped or failed.
    bool ended() const { return outcome_.has_value(); }

    // The outcome of an ended transfer.
    Result<ResponseHead, HttpError> finish();

  private:
    friend class TransferGroup;
    // curl's easy handle with what it points at, and curl's callbacks
    // (http/easy_handle.h; curl's types stay inside src/http's sources).
    struct Easy;

    Transfer();

    // When the group must look at this transfer again even if no socket wakes
    // it: the end of the allowed silence. None when there is no silence limit.
    std::optional<TimePoint> wake_deadline() const;

    // True when a handler stopped the transfer or the silence limit has passed.
    bool expired(TimePoint now);

    bool header_line(std::string_view line);
    bool block_complete();
    bool body(std::string_view chunk);
    // Bytes that moved, either way: what the silence limit counts.
    void moved(TimePoint now, std::size_t bytes);
    bool handler_says_stop(const std::function<Next()>& call);
    // Runs the work of one of curl's callbacks; true while the transfer goes
    // on. What the work throws (a handler's exception above all) ends the
    // transfer with an error value instead of unwinding through curl.
    template <class F>
    bool within_curl(F&& work);

    // For a request that keeps to its origin, a redirect to `url`: true,
    // and `url`'s origin the request's from now on, when may_follow allows
    // it; else false, and the transfer marked as stopped by a redirect.
    bool follow_to(std::string_view url);
    // False, and the transfer marked as stopped by a redirect, when a
    // request that keeps to its origin would send to `url`, which is not
    // the origin its redirects have led to.
    bool may_send_to(std::string_view url);

    enum class Stop { none, handler, thrown, silence, redirect, trailers };

    std::unique_ptr<Easy> easy_;
    std::string url_;
    std::optional<Body> body_;
    StreamHandlers handlers_;
    std::optional<Duration> idle_limit_;
    std::size_t idle_bytes_ = 1;
    // Set for a request that keeps to its origin: where it started, or
    // where an allowed redirect has taken it.
    std::optional<Origin> origin_;
    TransferGroup* group_ = nullptr;

    // Parsing of the current header block; blocks of 1xx answers and of
    // redirects that curl follows are dropped.
    int block_status_ = 0;
    // The block's first Location, the one curl follows.
    std::optional<std::string> block_location_;
    std::vector<Headers::Field> block_fields_;
    // The current block's empty line has come.
    bool block_ended_ = false;
    // From the end of a redirect's head that curl follows until the request
    // it leads to is about to go out: what fails meanwhile is the Location's.
    bool following_location_ = false;
    bool head_done_ = false;
    ResponseHead head_;
    // Lines after a head's end (every answer's of a redirect chain);
    // nothing reads them, they are only bounded.
    BoundedBody trailers_{kLargestTrailers};

    // Made once connected, for a transfer with a silence limit.
    std::optional<PaceWindow> pace_;
    Stop stop_ = Stop::none;
    // What a callback threw, for Stop::thrown.
    std::string thrown_;
    std::optional<Result<ResponseHead, HttpError>> outcome_;
};

}  // namespace lkl::http

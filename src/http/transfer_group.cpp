/*
 * Drives many transfers over one curl multi handle. add() attaches a transfer's easy handle and
 * lists it in members_; turn() lets curl work, ends the transfers that finished or expired, and
 * waits for events only when there were none; perform() repeats turn() until the list is empty.
 * The list, a transfer's group_ pointer and the handle's place in curl change together, in add()
 * and remove().
 */
#include "http/transfer_group.h"

#include <algorithm>
#include <string>

#include "http/curl_options.h"
#include "http/easy_handle.h"

namespace lkl::http {

namespace {

using Clock = std::chrono::steady_clock;

// The longest wait of one turn, for anything that announces itself neither
// through a socket nor through curl's own timers.
constexpr long kLongestWaitMs = 1000;

HttpError transport_error(std::string detail) {
    return HttpError{HttpErrorKind::request, std::nullopt, std::move(detail)};
}

}  // namespace

struct TransferGroup::Multi {
    CURLM* handle = nullptr;

    ~Multi() {
        if (handle)
            curl_multi_cleanup(handle);
    }
};

Result<std::unique_ptr<TransferGroup>, HttpError> TransferGroup::create() {
    LKL_TRY(ensure_curl_initialised());
    auto multi = std::make_unique<Multi>();
    multi->handle = curl_multi_init();
    if (!multi->handle)
        return transport_error("no multi handle");
    return std::unique_ptr<TransferGroup>(new TransferGroup(std::move(multi)));
}

TransferGroup::TransferGroup(std::unique_ptr<Multi> multi) : multi_(std::move(multi)) {}

TransferGroup::~TransferGroup() {
    // Each removal shortens the list, so the loop ends, and the easy handles are detached while
    // the multi handle still exists.
    while (!members_.empty())
        remove(*members_.back());
}

Result<void, HttpError> TransferGroup::add(Transfer& transfer) {
    if (transfer.group_ || transfer.ended())
        return transport_error("transfer already used");
    // Room is made before curl takes the handle, so the push_back below cannot throw and leave an
    // attached handle that members_ does not know.
    members_.reserve(members_.size() + 1);
    if (curl_multi_add_handle(multi_->handle, transfer.easy_->handle) != CURLM_OK)
        return transport_error("cannot start transfer");
    members_.push_back(&transfer);
    transfer.group_ = this;
    return {};
}

void TransferGroup::remove(Transfer& transfer) {
    auto member = std::find(members_.begin(), members_.end(), &transfer);
    if (member == members_.end())
        return;
    curl_multi_remove_handle(multi_->handle, transfer.easy_->handle);
    transfer.group_ = nullptr;
    members_.erase(member);
}

Result<std::vector<Transfer*>, HttpError> TransferGroup::turn(std::optional<TimePoint> wake_at) {
    CURLM* multi = multi_->handle;
    int running = 0;
    if (CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK)
        return transport_error(curl_multi_strerror(code));

    std::vector<Transfer*> ended;
    auto end = [&](Transfer& transfer, CURLcode code) {
        remove(transfer);
        Transfer::Easy::end(transfer, code);
        ended.push_back(&transfer);
    };
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // The message does not outlive the removal of its handle.
        CURLcode code = message->data.result;
        end(Transfer::Easy::owner(message->easy_handle), code);
    }
    auto now = Clock::now();
    // end() erases members_[i] and the next transfer slides into its place, so the index moves on
    // only past those that stay: of A, B and C with B expired, i remains 1 and meets C.
    for (std::size_t i = 0; i < members_.size();) {
        Transfer& transfer = *members_[i];
        if (transfer.expired(now))
            end(transfer, CURLE_ABORTED_BY_CALLBACK);
        else
            ++i;
    }
    if (!ended.empty())
        return ended;

    long wait_ms = -1;
    curl_multi_timeout(multi, &wait_ms);
    // curl gives -1 when it has no timer of its own running.
    if (wait_ms < 0 || wait_ms > kLongestWaitMs)
        wait_ms = kLongestWaitMs;
    // Can only shorten the wait. Rounding up keeps a turn from waking just before the deadline:
    // with wait_ms at 1000, 0.4 ms left gives 1, 2500 ms left keeps 1000, and a deadline already
    // past gives 0, which skips the poll.
    auto no_later_than = [&](TimePoint deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        wait_ms = std::clamp<long>(static_cast<long>(left), 0, wait_ms);
    };
    if (wake_at)
        no_later_than(*wake_at);
    for (const Transfer* member : members_)
        if (auto deadline = member->wake_deadline())
            no_later_than(*deadline);
    if (wait_ms > 0) {
        CURLMcode code = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
        if (code != CURLM_OK)
            return transport_error(curl_multi_strerror(code));
    }
    return ended;
}

void TransferGroup::perform() {
    while (!members_.empty()) {
        if (turn().ok())
            continue;
        // A failed turn() leaves its transfers listed, so they are ended here; otherwise the outer
        // loop would go on with them.
        while (!members_.empty()) {
            Transfer& transfer = *members_.back();
            remove(transfer);
            Transfer::Easy::end(transfer, CURLE_FAILED_INIT);
        }
    }
}

void TransferGroup::wake() {
    curl_multi_wakeup(multi_->handle);
}

}  // namespace lkl::http

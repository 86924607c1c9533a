#include "http/client.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "http/cancellation.h"
#include "http/setup.h"

namespace lkl::http {

// Each call drives its transfer through a multi handle of its own, taken from
// this pool. A multi handle keeps the connection cache, so handing it back
// keeps connections alive for the next call; a multi handle is never used by
// two threads at once. (curl's shared connection cache is not safe across
// concurrent threads, so the cache is per multi handle instead.)
struct Client::Pool {
    static constexpr std::size_t kMaxIdle = 16;

    std::mutex mutex;
    std::vector<CURLM*> idle;

    ~Pool() {
        for (CURLM* multi : idle)
            curl_multi_cleanup(multi);
    }

    CURLM* take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURLM* multi = idle.back();
                idle.pop_back();
                return multi;
            }
        }
        return curl_multi_init();
    }

    void give_back(CURLM* multi) {
        {
            std::lock_guard lock(mutex);
            if (idle.size() < kMaxIdle) {
                idle.push_back(multi);
                return;
            }
        }
        curl_multi_cleanup(multi);
    }
};

Client::Client(ClientConfig config, std::unique_ptr<Pool> pool)
    : config_(std::move(config)), pool_(std::move(pool)) {}

Client::~Client() = default;

Result<std::shared_ptr<Client>, HttpError> make_client(ClientConfig config) {
    LKL_TRY(ensure_curl_initialised());
    auto pool = std::make_unique<Client::Pool>();
    // Proves the transport can make handles at all, and seeds the pool.
    CURLM* first = curl_multi_init();
    if (!first)
        return HttpError{HttpErrorKind::builder, std::nullopt, "no multi handle"};
    pool->idle.push_back(first);
    return std::shared_ptr<Client>(new Client(std::move(config), std::move(pool)));
}

Result<Response, HttpError> Client::send(const Request& request) {
    std::string body;
    StreamHandlers handlers;
    handlers.on_chunk = [&body](std::string_view chunk) {
        body.append(chunk);
        return Next::proceed;
    };
    ResponseHead head = LKL_TRY(stream(request, std::move(handlers)));
    return Response{head.status, std::move(head.reason), std::move(head.headers), std::move(body)};
}

Result<ResponseHead, HttpError> Client::stream(const Request& request, StreamHandlers handlers) {
    auto transfer = LKL_TRY(Transfer::create(config_, request, std::move(handlers)));
    return run(*transfer);
}

Result<ResponseHead, HttpError> Client::run(Transfer& transfer) {
    // A request cancelled before it starts never touches the network.
    if (transfer.expired(std::chrono::steady_clock::now()))
        return transfer.finish(CURLE_ABORTED_BY_CALLBACK);
    CURLM* multi = pool_->take();
    if (!multi)
        return HttpError{HttpErrorKind::request, std::nullopt, "no multi handle"};
    if (curl_multi_add_handle(multi, transfer.easy()) != CURLM_OK) {
        pool_->give_back(multi);
        return HttpError{HttpErrorKind::request, std::nullopt, "cannot start transfer"};
    }
    Cancellation* cancellation = transfer.cancellation().get();
    if (cancellation)
        cancellation->attach(multi);

    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.easy()) {
                result = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        auto now = std::chrono::steady_clock::now();
        if (transfer.expired(now)) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        long wait_ms = -1;
        curl_multi_timeout(multi, &wait_ms);
        if (wait_ms < 0 || wait_ms > 1000)
            wait_ms = 1000;
        if (auto deadline = transfer.wake_deadline()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
            wait_ms = std::clamp<long>(static_cast<long>(left), 0, wait_ms);
        }
        if (wait_ms > 0 &&
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }

    if (cancellation)
        cancellation->detach(multi);
    curl_multi_remove_handle(multi, transfer.easy());
    pool_->give_back(multi);
    return transfer.finish(result);
}

}  // namespace lkl::http

#include "http/client.h"

#include <mutex>
#include <vector>

#include "http/bounded_body.h"
#include "http/transfer_group.h"

namespace lkl::http {

// Each call drives its transfer through a group of its own, taken from this
// pool. A group keeps its connections, so handing it back keeps them alive for
// the next call; a group is never used by two threads at once. (curl's shared
// connection cache is not safe across concurrent threads, so the cache is per
// group instead.)
struct Client::Pool {
    static constexpr std::size_t kMaxIdle = 16;

    std::mutex mutex;
    std::vector<std::unique_ptr<TransferGroup>> idle;

    Result<std::unique_ptr<TransferGroup>, HttpError> take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                auto group = std::move(idle.back());
                idle.pop_back();
                return group;
            }
        }
        return TransferGroup::create();
    }

    void give_back(std::unique_ptr<TransferGroup> group) {
        std::lock_guard lock(mutex);
        if (idle.size() < kMaxIdle)
            idle.push_back(std::move(group));
    }
};

Client::Client(ClientConfig config, std::unique_ptr<Pool> pool)
    : config_(std::move(config)), pool_(std::move(pool)) {}

Client::~Client() = default;

Result<std::shared_ptr<Client>, HttpError> make_client(ClientConfig config) {
    auto pool = std::make_unique<Client::Pool>();
    // Proves the transport can make handles at all, and seeds the pool.
    pool->idle.push_back(LKL_TRY(TransferGroup::create()));
    return std::shared_ptr<Client>(new Client(std::move(config), std::move(pool)));
}

Result<Response, HttpError> Client::send(const Request& request) {
    BoundedBody body;
    StreamHandlers handlers;
    handlers.on_chunk = [&body](std::string_view chunk) { return body.add(chunk); };
    auto streamed = stream(request, std::move(handlers));
    if (body.overflowed())
        return body_too_large(streamed.ok() ? std::optional<int>(streamed->status)
                                            : streamed.error().status);
    ResponseHead head = LKL_TRY(std::move(streamed));
    return Response{head.status, std::move(head.reason), std::move(head.headers), body.take()};
}

Result<ResponseHead, HttpError> Client::stream(const Request& request, StreamHandlers handlers) {
    auto transfer = LKL_TRY(Transfer::create(config_, request, std::move(handlers)));
    return run(*transfer);
}

Result<ResponseHead, HttpError> Client::run(Transfer& transfer) {
    auto group = LKL_TRY(pool_->take());
    LKL_TRY(group->add(transfer));
    group->perform();
    pool_->give_back(std::move(group));
    return transfer.finish();
}

}  // namespace lkl::http

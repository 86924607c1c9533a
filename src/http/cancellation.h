#pragma once

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace lkl::http {

// Stops transfers from another thread, also while they wait on a silent
// connection: cancel() wakes every client loop that is waiting for them.
// Shared (std::shared_ptr) between the canceller and any number of requests.
class Cancellation {
  public:
    void cancel();
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Used by event loops that wait on curl multi handles: a loop registers its
    // handle while it waits so cancel() can wake it at once.
    void attach(CURLM* multi);
    void detach(CURLM* multi);

  private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::vector<CURLM*> waiting_;
};

}  // namespace lkl::http

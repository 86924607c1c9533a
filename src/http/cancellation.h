#pragma once

#include <atomic>
#include <mutex>
#include <vector>

namespace lkl::http {

class TransferGroup;

// Stops transfers from another thread, also while they wait on a silent
// connection: cancel() wakes every group that is driving one of them.
// Shared (std::shared_ptr) between the canceller and any number of requests.
class Cancellation {
  public:
    void cancel();
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // A group registers itself for each of its transfers that carries this
    // cancellation, so that cancel() can end its wait at once.
    void attach(TransferGroup* group);
    void detach(TransferGroup* group);

  private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::vector<TransferGroup*> waiting_;
};

}  // namespace lkl::http

/*
 * Keeps a flag and, under a mutex, the list of groups to wake once it is set.
 */
#include "http/cancellation.h"

#include <algorithm>

#include "http/transfer_group.h"

namespace lkl::http {

void Cancellation::cancel() {
    // Set before the wakes, so a group that wakes up finds cancelled() already true.
    cancelled_.store(true, std::memory_order_release);
    std::lock_guard lock(mutex_);
    // The lock is held through the wakes, so a detach() waits until they are done.
    for (TransferGroup* group : waiting_)
        group->wake();
}

void Cancellation::attach(TransferGroup* group) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(group);
}

void Cancellation::detach(TransferGroup* group) {
    std::lock_guard lock(mutex_);
    auto it = std::find(waiting_.begin(), waiting_.end(), group);
    if (it != waiting_.end())
        waiting_.erase(it);
}

}  // namespace lkl::http

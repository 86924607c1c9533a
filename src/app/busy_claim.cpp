#include "app/busy_claim.h"

namespace lkl::app {

Result<BusyClaim> BusyClaim::take(std::shared_ptr<std::atomic<bool>> busy) {
    if (busy->exchange(true))
        return new_error(ErrorCode::already_running, "");
    return BusyClaim(std::move(busy));
}

BusyClaim::~BusyClaim() {
    if (busy_)
        busy_->store(false);
}

}  // namespace lkl::app

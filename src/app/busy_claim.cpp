#include "app/busy_claim.h"

namespace lkl::app {

Result<BusyClaim> BusyClaim::take(std::shared_ptr<std::atomic<bool>> busy,
                                  std::shared_ptr<std::atomic<bool>> marks) {
    if (busy->exchange(true))
        return new_error(ErrorCode::already_running, "");
    if (marks)
        marks->store(true);
    return BusyClaim(std::move(busy), std::move(marks));
}

BusyClaim::~BusyClaim() {
    if (marks_)
        marks_->store(false);
    if (busy_)
        busy_->store(false);
}

}  // namespace lkl::app

/*
 * Swaps the shared value from idle to one command's and back; an emptied claim stores nothing,
 * leaving a later holder's value alone.
 */
#include "app/busy_claim.h"

namespace lkl::app {

Result<BusyClaim> BusyClaim::take(std::shared_ptr<BusyState> state, Busy as) {
    Busy idle = Busy::idle;
    if (!state->value_.compare_exchange_strong(idle, as))
        return new_error(ErrorCode::already_running, "");
    return BusyClaim(std::move(state));
}

void BusyClaim::release() {
    if (state_)
        state_->value_.store(Busy::idle);
    state_.reset();
}

}  // namespace lkl::app

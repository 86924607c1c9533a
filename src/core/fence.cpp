#include "core/fence.h"

#include <cstdio>
#include <string>

namespace lkl {

namespace {

// What `failure` says, or null for something that is no std::exception. The
// text lives as long as `failure` does.
const char* what_of(const std::exception_ptr& failure) noexcept {
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return nullptr;
}

}  // namespace

Error error_from_exception(const std::exception_ptr& failure) {
    const char* what = what_of(failure);
    return new_error(ErrorCode::internal,
                     what ? std::string("task panicked: ") + what : "task panicked");
}

void log_swallowed(const char* where, const std::exception_ptr& failure) noexcept {
    const char* what = what_of(failure);
    std::fprintf(stderr, "internal error: %s threw: %s\n", where,
                 what ? what : "not a std::exception");
}

}  // namespace lkl

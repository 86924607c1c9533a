#pragma once

#include <exception>
#include <type_traits>

#include "core/error.h"
#include "core/result.h"

namespace lkl {

// Where C code calls the launcher (a GLib, GTK or WebKit callback, a job
// posted to the main loop, one of curl's callbacks, the start of a thread)
// no exception may go on: unwound through a C frame it ends the process, or
// leaves the library's state half changed. Failures are values everywhere
// else, so what is caught there is a bug; each such place turns it, with one
// of the two below, into what fits it: an error value for a caller that can
// answer with one, else a line on stderr and a harmless answer to C.

// {"internal", "task panicked: <what>"} ("task panicked" alone for something
// that is no std::exception): a job or a callback that threw instead of
// returning.
Error error_from_exception(const std::exception_ptr& failure);

// Writes down a failure that nobody can answer for: "internal error: <where>
// threw: <what>" on stderr. The launcher goes on; ending it would lose the
// player's game.
void log_swallowed(const char* where, const std::exception_ptr& failure) noexcept;

// Runs `body` and gives what it returns, or the error_from_exception of what
// it threw.
template <class F>
auto catching(F&& body) -> Result<std::invoke_result_t<F&>> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            body();
            return {};
        } else {
            return body();
        }
    } catch (...) {
        return error_from_exception(std::current_exception());
    }
}

// The same for a body that answers with a Result of its own: that Result, or
// one holding the error_from_exception of what it threw.
template <class F>
auto catching_result(F&& body) -> std::invoke_result_t<F&> {
    try {
        return body();
    } catch (...) {
        return error_from_exception(std::current_exception());
    }
}

// Runs `body` where nothing may be thrown past: what it throws is logged
// with log_swallowed, and `failed` is given instead of its value.
template <class R, class F>
R fenced(const char* where, R failed, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        log_swallowed(where, std::current_exception());
        return failed;
    }
}

template <class F>
void fenced(const char* where, F&& body) noexcept {
    try {
        body();
    } catch (...) {
        log_swallowed(where, std::current_exception());
    }
}

}  // namespace lkl

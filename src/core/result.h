#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.h"

namespace lkl {

// A value or the reason it could not be produced. GCC 12 has no std::expected,
// and every fallible function of the launcher returns one of these instead of
// throwing, so failures stay visible in signatures.
template <class T, class E = Error>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}
    // Lets a function whose error is a wider type (a variant of error kinds)
    // return or LKL_TRY a narrower one directly. The constraint keeps a Result
    // itself out, so the copy and the move stay in charge; clang-tidy 14 reads
    // only enable_if, not a requires clause, and takes them as hidden.
    template <class U>
    // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
    Result(U&& error) requires(!std::is_same_v<std::decay_t<U>, E> &&
                               !std::is_constructible_v<T, U> && std::is_constructible_v<E, U>)
        : state_(std::in_place_index<1>, E(std::forward<U>(error))) {}
    // Lets a function whose value is a wider type (a variant of answers)
    // return a Result of a narrower one with the same error, as
    // std::expected converts.
    template <class U>
    Result(Result<U, E> other) requires(!std::is_same_v<U, T> && std::is_convertible_v<U, T>)
        : state_(other.ok() ? std::variant<T, E>(std::in_place_index<0>, other.release_value())
                            : std::variant<T, E>(std::in_place_index<1>, other.release_error())) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T release_value() { return std::get<0>(std::move(state_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }
    E release_error() { return std::get<1>(std::move(state_)); }

  private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    Result(E error) : error_(std::move(error)) {}
    // As above; the constraint keeps a Result itself out.
    template <class U>
    // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
    Result(U&& error) requires(!std::is_same_v<std::decay_t<U>, E> && std::is_constructible_v<E, U>)
        : error_(E(std::forward<U>(error))) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    void value() const {}
    void release_value() {}

    E& error() & { return *error_; }
    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }
    E release_error() { return std::move(*error_); }

  private:
    std::optional<E> error_;
};

}  // namespace lkl

// Evaluates a Result; on failure returns its error from the enclosing function,
// otherwise yields the value. The statement expression is a GCC/Clang extension,
// which is what makes early return from inside an expression possible.
#define LKL_TRY(expression)                     \
    __extension__({                             \
        auto _lkl_result = (expression);        \
        if (!_lkl_result.ok())                  \
            return _lkl_result.release_error(); \
        _lkl_result.release_value();            \
    })

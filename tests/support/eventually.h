#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace lkl::test {

// Polls until `ready` holds, for a test waiting on another process or thread
// it cannot be told by. False once `limit` has passed: the limit only keeps a
// broken program from hanging the test, it measures nothing. `between` is the
// pause between two looks; a look that runs a program or asks another process
// takes a longer one, so the waiting does not load the machine.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(30),
                       std::chrono::milliseconds between = std::chrono::milliseconds(5)) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(between);
    }
    return true;
}

// Looks with `look` until `holds` is true of what it saw, as eventually()
// polls, and gives that sight; once `limit` has passed, the last one, for the
// test to check and to show in its failure.
template <class Look, class Holds>
auto eventually_seen(Look&& look, Holds&& holds,
                     std::chrono::milliseconds limit = std::chrono::seconds(30),
                     std::chrono::milliseconds between = std::chrono::milliseconds(5)) {
    std::optional<std::invoke_result_t<Look&>> seen;
    eventually(
        [&] {
            seen = look();
            return static_cast<bool>(holds(*seen));
        },
        limit, between);
    return std::move(*seen);
}

}  // namespace lkl::test

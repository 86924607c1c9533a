#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lkl::test {

// Polls until `ready` holds, for a test waiting on another process or thread
// it cannot be told by. False once `limit` has passed: the limit only keeps a
// broken program from hanging the test, it measures nothing.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace lkl::test

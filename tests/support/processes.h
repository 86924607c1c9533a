#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace lkl::test {

// A sleep length no other process on the machine uses, for sleep(1) calls a
// test wants to find again: about 97 seconds, longer than any test waits.
std::string unique_sleep_seconds();

// Whether a process that has not ended (zombies do not count) has `argument`
// among its arguments.
bool process_running_with(std::string_view argument);

// Waits, up to `limit`, until no such process runs; false when one still does.
// A process that was killed can take a moment to disappear.
bool no_process_left_with(std::string_view argument,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace lkl::test

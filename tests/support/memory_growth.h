#pragma once

// How far a piece of work raises a process's resident memory, for the tests
// that hold what a peer sends to a bound. Work that would grow without end is
// cut off at a bound of the test's choosing, so no test can eat the machine.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lkl::test {

// A size of /proc/<pid>/status in bytes: "VmRSS" (resident now), "VmHWM"
// (the peak resident since the start or the last reset_peak). None when it
// cannot be read.
std::optional<std::uint64_t> status_size(pid_t pid, std::string_view field);

// Starts the process's peak afresh from its size now; false when the system
// refuses.
bool reset_peak(pid_t pid);

struct Growth {
    // How far the peak resident size rose above the size at the start; at
    // least the bound when the work was cut off.
    std::uint64_t peak = 0;
    // What the work gave; none when it was cut off, ran past its limit or
    // failed.
    std::optional<std::string> result;
};

// Runs `work` in a ForkedChild (under its rules: nothing of the test's other
// threads) and measures its growth there, so that what the test process
// held before, and what an earlier test freed, count for nothing. A child
// that grows past `cut_at`, or runs past `limit`, is killed at once.
Growth peak_growth_in_child(const std::function<std::string()>& work, std::uint64_t cut_at,
                            std::chrono::milliseconds limit = std::chrono::seconds(120));

// Runs `action` on a thread of its own and measures how far process `pid`,
// which the action makes work (a program under test), grows meanwhile. When
// it grows past `cut_at` it is killed (SIGKILL), which ends the action too;
// so is it when the action runs past `limit`.
Growth peak_growth_of(pid_t pid, const std::function<std::string()>& action, std::uint64_t cut_at,
                      std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace lkl::test

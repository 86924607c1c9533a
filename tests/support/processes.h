#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace lkl::test {

// A sleep length no other process on the machine uses, for sleep(1) calls a
// test wants to find again: about 97 seconds, longer than any test waits.
std::string unique_sleep_seconds();

// Whether a process that has not ended (zombies do not count) has `argument`
// among its arguments.
bool process_running_with(std::string_view argument);

// Waits, up to `limit`, until the process `pid` has `argument` among its
// arguments and sleeps in nanosleep: a fake that has replaced itself with
// sleep(1) and finished loading it, whose descriptors can now be looked at.
// False when it does not get there.
bool wait_until_sleeping(pid_t pid, std::string_view argument,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits, up to `limit`, until no such process runs; false when one still does.
// A process that was killed can take a moment to disappear.
bool no_process_left_with(std::string_view argument,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

// The processes below `ancestor` (not itself) whose name (/proc/<pid>/comm,
// cut to 15 bytes by the kernel) is `name` and that have not ended.
std::vector<pid_t> descendants_named(pid_t ancestor, std::string_view name);

// A child of a process as /proc shows it: its id, state letter ('Z' for one
// that has ended and waits to be reaped) and name.
struct ChildProcess {
    pid_t pid;
    char state;
    std::string name;
};
// The children of every thread of `parent`.
std::vector<ChildProcess> children_of(pid_t parent);

}  // namespace lkl::test

#pragma once

// What a player or a mod may leave at one of the launcher's own names (a
// part file, a temporary file), for the tests that show the launcher never
// writes through it, never waits on it and never installs it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lkl::test {

enum class Planted {
    link_outside,   // a link to a file elsewhere: the victim
    dangling_link,  // a link to nothing
    fifo,           // a FIFO, which blocks whoever opens it without waiting
    second_name,    // a second name (a hard link) of the victim
    folder,         // a folder with a file in it
};

struct Planting {
    const char* name;
    Planted planted;
};

// Every kind, for a table of cases.
const std::vector<Planting>& every_planting();

// Plants `what` at `name` (its folder made first); the links lead to
// `victim`. A folder holds the file "inside".
void plant(Planted what, const std::filesystem::path& name, const std::filesystem::path& victim);

// The bytes of the file at `path` when it is a regular file (a link is not
// followed), else what is there, so a look never waits on a FIFO:
// "<missing>", "<link>", "<fifo>", "<folder>" or "<other>".
std::string regular_file_bytes(const std::filesystem::path& path);

struct BoundedRun {
    // False when the work was still running at the limit.
    bool within_limit = false;
    std::chrono::milliseconds took{};
};

// Runs `work` on a thread of its own and waits for it at most `limit`. A work
// still running then is taken to wait at the FIFO `fifo`: the FIFO gets a
// reader that drains it, and writers that come and go, until the work has
// ended, so that the test goes on and fails instead of hanging.
BoundedRun run_bounded(const std::function<void()>& work, const std::filesystem::path& fifo,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace lkl::test

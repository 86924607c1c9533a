#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <variant>

#include "core/fd.h"
#include "core/result.h"

namespace lkl::app {

// What a launcher finds when another one holds the data directory.
enum class HeldElsewhere {
    // That launcher took the request: its window comes forward.
    brought_forward,
    // It cannot be reached: it does not answer, or is another user's.
    unreachable,
};

// How long a launcher waits for the one that holds its data directory: for
// its answer (it may still be starting on a busy machine), and for a holder
// that is ending or restarting to let go.
inline constexpr std::chrono::milliseconds claim_patience{10000};

class DataDirClaim;

// Takes the data directory (made first when missing) for this launcher, or
// asks the launcher that holds it to bring its window forward. No descriptor
// of the claim reaches a program the launcher starts, or the launcher itself
// after an update's restart, which takes the directory again as it starts: a
// launcher started in that moment takes it first, and the restarted one then
// hands over to it, so one launcher runs whatever the order.
// "io" when the lock or the socket cannot be made.
Result<std::variant<DataDirClaim, HeldElsewhere>> claim_data_dir(
    const std::filesystem::path& data_dir, std::chrono::milliseconds patience = claim_patience);

// One launcher per data directory: two on one would remove each other's
// runtime folders, write the same part files and undo each other's settings.
// The launcher that runs holds a lock on a file in its data directory, which
// the system frees the moment the process ends, however it ends; beside it a
// UNIX socket takes the requests of later launchers of the same user.
class DataDirClaim {
  public:
    DataDirClaim(DataDirClaim&&) noexcept = default;
    DataDirClaim& operator=(DataDirClaim&&) noexcept = default;
    DataDirClaim(const DataDirClaim&) = delete;
    DataDirClaim& operator=(const DataDirClaim&) = delete;

    // Keeps the lock until the process ends and answers later launchers on a
    // thread of its own, calling `bring_forward` (on that thread) for each.
    // "internal" when the thread cannot be started; the lock stays held.
    Result<void> serve(std::function<void()> bring_forward) &&;

  private:
    friend Result<std::variant<DataDirClaim, HeldElsewhere>> claim_data_dir(
        const std::filesystem::path& data_dir, std::chrono::milliseconds patience);
    DataDirClaim(UniqueFd lock, UniqueFd listener);

    UniqueFd lock_;
    UniqueFd listener_;
};

}  // namespace lkl::app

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
// The names launcher.lock and launcher.sock are the launcher's own: a link, a
// special file or an empty folder found at either is removed (never what a
// link points to) and the claim goes on. "io" only when the lock truly cannot
// be made: a data directory that takes no new file, or a folder with
// something in it at the lock's name. A socket that cannot be made leaves the
// lock held all the same (see serve).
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
    // thread of its own, all of them at once, calling `bring_forward` (on that
    // thread) for each; a connection that stays silent is given up on alone.
    // Should the listener ever stop, a line on standard error says so. The
    // lock stays held whatever this gives: "io" when there is no listener
    // (later launchers then say that they cannot reach this one and end),
    // "internal" when the thread cannot be started.
    Result<void> serve(std::function<void()> bring_forward) &&;

  private:
    friend Result<std::variant<DataDirClaim, HeldElsewhere>> claim_data_dir(
        const std::filesystem::path& data_dir, std::chrono::milliseconds patience);
    DataDirClaim(UniqueFd lock, Result<UniqueFd> listener);

    UniqueFd lock_;
    Result<UniqueFd> listener_;
};

}  // namespace lkl::app

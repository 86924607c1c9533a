#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/clock.h"
#include "core/result.h"
#include "download/item.h"

namespace lkl::download {

using namespace std::chrono_literals;

inline constexpr int kAttempts = 3;
inline constexpr std::size_t kChecksInFlight = 12;
inline constexpr std::size_t kTransfersInFlight = 12;
// The most a file without a known size may grow to. Such files (a version
// document, the loader's installer, a library named by its url alone) are a
// few megabytes; a server that sends on past this is not sending the file,
// and must not fill the disk.
inline constexpr std::uint64_t kLargestSizelessFile = std::uint64_t{1} << 30;
// A file with at least this many bytes still to come is hashed on a thread of
// its own as it arrives; a smaller one by the thread that receives it, where
// the digest costs less than handing the bytes over.
inline constexpr std::uint64_t kHashApartFrom = std::uint64_t{8} << 20;

// Told the length of every piece of a file as it is stored; may be called from
// any thread that drives transfers.
using ByteCallback = std::function<void(std::uint64_t)>;

// The knobs of one file's download. Production code takes the defaults; tests
// shorten the waits instead of sleeping through them.
struct DownloadOptions {
    // The pause after failed attempt 1 and after failed attempt 2.
    std::array<std::chrono::milliseconds, kAttempts - 1> retry_pauses{400ms, 800ms};
    // Replaces the client's limit on silence while an answer arrives (the
    // stretch in which fewer than the client's read_idle_bytes count as
    // silence).
    std::optional<std::chrono::milliseconds> read_idle_timeout;
    // Where an item without a size stops: past it the attempt fails as a
    // file longer than its size does.
    std::uint64_t largest_sizeless_file = kLargestSizelessFile;
    // Where a file with a size begins to be hashed beside its transfer (a
    // file without one is hashed as it arrives).
    std::uint64_t hash_apart_from = kHashApartFrom;
    // How download_file waits out a pause; empty means a real sleep. A pass
    // waits on its own event loop instead, so no thread blocks there.
    std::function<void(std::chrono::milliseconds)> sleep;
};

struct PassOptions {
    DownloadOptions download{};
    std::size_t max_transfers = kTransfersInFlight;
    std::size_t max_checks = kChecksInFlight;
    // Threads that drive the transfers, each with its own share of the slots;
    // 0 picks a number from the cores and the large files. One thread can be
    // the bound when bytes arrive faster than one core can hash and store
    // them.
    std::size_t threads = 0;
    // Set by a caller that has already made every target unique: the pass
    // then does not look for repeated targets a second time.
    bool targets_unique = false;
    // The tracker's clock; null means the system's.
    const Clock* clock = nullptr;
    // Runs between the check pass and the download pass with the items found
    // missing, which it may complete (a digest looked up elsewhere); its error
    // ends the pass before anything is fetched. Not called when nothing is
    // missing.
    std::function<Result<void>(std::span<DownloadItem>)> before_download{};
    // Runs as each missing item's transfer is about to start, on the copy of
    // the item that the transfer keeps, which it may complete: what only a
    // download needs (the url, the digest) can then be given to the few
    // items in flight instead of to every missing item of a large list at
    // once. It is told the item's index in the list the pass was given, so
    // a caller finds what it keeps beside that list without a search. Runs
    // on the threads that drive the transfers, several at a time.
    std::function<void(DownloadItem&, std::size_t listed_at)> before_transfer{};
};

}  // namespace lkl::download

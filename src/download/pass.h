#pragma once

#include <vector>

#include "core/result.h"
#include "download/item.h"
#include "download/options.h"
#include "download/progress.h"
#include "download/tracker.h"
#include "http/client.h"

namespace lkl::download {

// The items with every repeated target left out, the first of each kept. Two
// items for one target would write the same part file at once.
std::vector<DownloadItem> unique_targets(std::vector<DownloadItem> items);

// The check pass: for each item, whether its target is not current. The
// checks run on a fixed set of workers of the blocking pool, at most
// max_checks and at most the pool's size, each taking the next item; every
// check reads the metadata first, so a missing or wrongly sized file is never
// hashed. Blocks until all are done; never fails.
std::vector<char> collect_missing_files(const std::vector<DownloadItem>& items, bool verify,
                                        std::size_t max_checks = kChecksInFlight);

// The download pass: fetches the items with at most options.max_transfers in
// flight, every stored byte counted by the tracker; the files large enough to
// be hashed beside their transfer first, spread over the threads that drive
// the transfers, then the rest in list order. The first failure stops the
// pass: transfers still running are cancelled and their part files closed
// (they stay for a later run) before it is returned.
Result<void> buffered_download_stream(const std::vector<DownloadItem>& items, http::Client& client,
                                      ProgressTracker& tracker, const PassOptions& options = {});

// Check pass, then download pass of the missing items, reporting under
// `stage` (preceded by one "verify" report when verify is set). Nothing
// missing: no request and no report under the stage. Missing items that do
// not fit on their disks fail the pass before anything is fetched (see
// check_free_space).
Result<void> download_all(std::vector<DownloadItem> items, http::Client& client, Stage stage,
                          const ProgressCallback& progress, bool verify,
                          const PassOptions& options = {});

}  // namespace lkl::download

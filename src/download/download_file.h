#pragma once

#include "core/result.h"
#include "download/item.h"
#include "download/options.h"
#include "http/client.h"

namespace lkl::download {

// Fetches one file into its part file beside the target, resuming a part file
// with a range request, in at most three attempts with pauses between them;
// checks the size and the digest while the bytes arrive and only then moves
// the part file onto the target. Blocks the calling thread; on_bytes runs on it.
Result<void> download_file(const DownloadItem& item, http::Client& client,
                           const ByteCallback& on_bytes, const DownloadOptions& options = {});

}  // namespace lkl::download

#pragma once

#include <optional>
#include <vector>

#include "core/result.h"
#include "download/fetcher.h"
#include "download/item.h"
#include "download/progress.h"

namespace lkl::minecraft {

// A download pass over library items that holds every library to a digest:
// an item without one gets the SHA-1 its Maven repository publishes. On repair
// that happens for all of them before the check, so the check can verify each
// file; otherwise only for the items the check finds missing, so a complete
// install asks no repository anything. A version's client jar goes through the
// same pass with the digest its version file gives, or none: it comes from no
// Maven repository.
Result<void> download_libraries(std::vector<download::DownloadItem> libraries,
                                const download::Fetcher& fetch, download::Stage stage, bool repair,
                                std::optional<download::DownloadItem> client = std::nullopt);

}  // namespace lkl::minecraft

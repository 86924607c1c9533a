#pragma once

#include "download/options.h"
#include "download/progress.h"
#include "http/client.h"

namespace lkl::download {

// What the stages of one installation download through: the download client,
// the sink of their reports and the knobs of their passes. Borrowed from the
// installation for its whole run.
struct Fetcher {
    http::Client& client;
    const ProgressCallback& progress;
    const PassOptions& options;
};

}  // namespace lkl::download

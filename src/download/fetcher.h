#pragma once

#include <memory>
#include <utility>

#include "download/options.h"
#include "download/progress.h"
#include "http/client.h"

namespace lkl::download {

// What the stages of one job download through: the download client, the sink
// of their reports and the knobs of their passes. It holds a handle of the
// client and its own copies of the rest, so a Fetcher, and every copy of it,
// stays whole for as long as it is kept, wherever it was made.
class Fetcher {
  public:
    Fetcher(std::shared_ptr<http::Client> client, ProgressCallback progress, PassOptions options)
        : held_client_(std::move(client)),
          client(*held_client_),
          progress(std::move(progress)),
          options(std::move(options)) {}

  private:
    // Keeps alive what `client` names.
    std::shared_ptr<http::Client> held_client_;

  public:
    http::Client& client;
    ProgressCallback progress;
    PassOptions options;
};

}  // namespace lkl::download

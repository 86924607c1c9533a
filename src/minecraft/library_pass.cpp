/*
 * Runs the libraries and an optional client jar through one download pass, choosing when missing
 * digests are fetched.
 */
#include "minecraft/library_pass.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "download/pass.h"
#include "minecraft/downloads.h"

namespace lkl::minecraft {

Result<void> download_libraries(std::vector<download::DownloadItem> libraries,
                                const download::Fetcher& fetch, download::Stage stage, bool repair,
                                std::optional<download::DownloadItem> client) {
    // Runs while the client is still outside the list, so its digest is not asked for.
    if (repair)
        LKL_TRY(add_published_digests(libraries, fetch.client));
    std::vector<download::DownloadItem> items;
    items.reserve(libraries.size() + 1);
    // Copied, not moved: the hook below still compares against client->target.
    if (client)
        items.push_back(*client);
    std::move(libraries.begin(), libraries.end(), std::back_inserter(items));

    download::PassOptions options = fetch.options;
    options.before_download = [&](std::span<download::DownloadItem> missing) -> Result<void> {
        for (download::DownloadItem& item : missing) {
            // The hook sees only items, so the client is recognised by its target. Passing
            // one-item spans lets it be skipped; items that already have a digest cost nothing.
            if (!client || item.target != client->target)
                LKL_TRY(add_published_digests(std::span(&item, 1), fetch.client));
        }
        return {};
    };
    return download::download_all(std::move(items), fetch.client, stage, fetch.progress, repair,
                                  options);
}

}  // namespace lkl::minecraft

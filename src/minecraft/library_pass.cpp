#include "minecraft/library_pass.h"

#include "download/pass.h"
#include "minecraft/downloads.h"

namespace lkl::minecraft {

Result<void> download_libraries(std::vector<download::DownloadItem> items,
                                const download::Fetcher& fetch, download::Stage stage,
                                bool repair) {
    if (repair)
        LKL_TRY(add_published_digests(items, fetch.client));
    download::PassOptions options = fetch.options;
    options.before_download = [&client = fetch.client](std::span<download::DownloadItem> missing) {
        return add_published_digests(missing, client);
    };
    return download::download_all(std::move(items), fetch.client, stage, fetch.progress, repair,
                                  options);
}

}  // namespace lkl::minecraft

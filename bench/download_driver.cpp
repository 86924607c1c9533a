// Runs one download-engine operation over a manifest and prints how long the
// operation itself took ("inner=<seconds>"), so the figure leaves out process
// start and manifest parsing:
//
//   download-driver dl MANIFEST DEST [PAR]   fetch what is missing, PAR in flight
//   download-driver verify MANIFEST DEST     digest every file, all must match
//   download-driver check MANIFEST DEST      metadata check, all must be present
//
// MANIFEST is a JSON list of {"url", "path", "size", "sha1"}; paths are relative
// to DEST.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/open_files.h"
#include "core/write_limit.h"
#include "download/pass.h"
#include "http/client.h"

namespace {

using namespace lkl;
using namespace lkl::download;

int usage() {
    std::cerr << "usage: download-driver dl MANIFEST DEST [PAR]\n"
                 "       download-driver verify MANIFEST DEST\n"
                 "       download-driver check MANIFEST DEST\n";
    return 2;
}

bool read_manifest(const std::string& file, const std::filesystem::path& dest,
                   std::vector<DownloadItem>& items) {
    // A manifest of any size the bench or the test makes, not a record of the
    // launcher's own.
    auto text = read_file(file, std::size_t{1} << 30);
    if (!text.ok()) {
        std::cerr << "cannot read " << file << "\n";
        return false;
    }
    auto list = nlohmann::json::parse(*text, nullptr, false);
    if (!list.is_array()) {
        std::cerr << "manifest is not a JSON list\n";
        return false;
    }
    for (const auto& entry : list) {
        DownloadItem item;
        item.url = entry.at("url").get<std::string>();
        item.target = dest / entry.at("path").get<std::string>();
        if (entry.contains("size"))
            item.size = entry.at("size").get<std::uint64_t>();
        if (entry.contains("sha1"))
            item.digest =
                ExpectedDigest{ExpectedDigest::Kind::sha1, entry.at("sha1").get<std::string>()};
        items.push_back(std::move(item));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // As the launcher: a write past a file size limit fails instead of
    // ending the process (the download tests run the driver under one).
    lkl::ignore_write_limit_signal();
    // As the launcher: a pass over thousands of files under a low limit of
    // open files (the download tests give it one).
    lkl::raise_open_files_limit();
    if (argc < 4)
        return usage();
    std::string mode = argv[1];
    std::vector<DownloadItem> items;
    if (!read_manifest(argv[2], argv[3], items))
        return 2;

    using SteadyClock = std::chrono::steady_clock;
    int status = 0;
    SteadyClock::time_point start;
    if (mode == "dl") {
        PassOptions options;
        if (argc > 4)
            options.max_transfers = std::stoul(argv[4]);
        // For experiments only: how many threads drive the transfers.
        if (const char* threads = std::getenv("DRIVER_THREADS"))
            options.threads = std::stoul(threads);
        auto client = http::make_client(http::download_config());
        if (!client.ok()) {
            std::cerr << "http client: " << http::http_error_text(client.error()) << "\n";
            return 1;
        }
        start = SteadyClock::now();
        auto result = download_all(std::move(items), **client, Stage::assets, ProgressCallback(),
                                   false, options);
        if (!result.ok()) {
            std::cerr << display_error(result.error()) << "\n";
            status = 1;
        }
    } else if (mode == "verify" || mode == "check") {
        start = SteadyClock::now();
        auto missing = collect_missing_files(items, mode == "verify");
        auto first = std::find(missing.begin(), missing.end(), 1);
        if (first != missing.end()) {
            std::cerr << std::count(missing.begin(), missing.end(), 1)
                      << " files not current, first " << items[first - missing.begin()].target
                      << "\n";
            status = 1;
        }
    } else {
        return usage();
    }
    std::chrono::duration<double> inner = SteadyClock::now() - start;
    std::printf("inner=%.6f\n", inner.count());
    return status;
}

#pragma once

// The download lists of a version: its client jar and its libraries.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoints.h"
#include "core/platform.h"
#include "core/result.h"
#include "download/item.h"
#include "http/client.h"
#include "minecraft/version_json.h"

namespace lkl::minecraft {

struct LibrarySource {
    Platform platform = this_platform;
    // For libraries that name no artifact and no repository of their own.
    // Trailing '/' is ignored.
    std::string library_server = Endpoints{}.minecraft_libraries;
};

// The item of one library, or none when its rules refuse it, no safe path can
// be made for it, or its artifact has no address. A library without an artifact
// is fetched from its repository (or the library server) at the Maven path and
// carries no size and no digest: see add_published_digests.
std::optional<download::DownloadItem> library_download(const Library& library,
                                                       const std::filesystem::path& libraries_dir,
                                                       const LibrarySource& source = {});

// The items of the libraries in list order, leaving out those that give none;
// a target met twice keeps its first item.
std::vector<download::DownloadItem> collect_library_downloads(
    const std::vector<Library>& libraries, const std::filesystem::path& libraries_dir,
    const LibrarySource& source = {});

// The client jar, then the libraries under <root>/libraries, one item per
// target. "bad_data" "version has no client download" without downloads, and
// "bad_data" "version id" when the id is no safe folder name.
Result<std::vector<download::DownloadItem>> collect_version_downloads(
    const std::filesystem::path& game_root, const VersionJson& version,
    const LibrarySource& source = {});

// A library item without a digest is checked against the SHA-1 that its Maven
// repository publishes beside the file: <url>.sha1.
std::string published_sha1_url(std::string_view url);
// The digest in such a file: its first word when that is 40 hex digits, which
// also accepts the "<digest>  <file name>" form some repositories write.
std::optional<std::string> parse_published_sha1(std::string_view body);

// Gives every item without a digest the SHA-1 that its repository publishes at
// <url>.sha1, so no library reaches the class path unchecked. Items that have
// a digest are left alone and cost no request. "checksum" with the item's url
// when the repository publishes no digest (an answer outside 200 to 299, or a
// body that holds none); "network" when the repository cannot be asked.
Result<void> add_published_digests(std::span<download::DownloadItem> items, http::Client& client);

}  // namespace lkl::minecraft

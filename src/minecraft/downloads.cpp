/*
 * Turns a version's records into download items and finds digests for those that lack one.
 * library_download decides on a single library, and the two collect functions run it over a list
 * and then drop repeated targets. An item may leave here without a digest; add_published_digests
 * fills it in later by fetching the small file beside the item's url. Building the lists needs no
 * network, only filling in the digests does.
 */
#include "minecraft/downloads.h"

#include "core/relative_path.h"
#include "core/text.h"
#include "download/pass.h"
#include "http/bounded_body.h"
#include "http/http_error.h"
#include "minecraft/rules.h"
#include "minecraft/version_paths.h"

namespace lkl::minecraft {

namespace {

// A missing hash stays a missing digest instead of becoming an empty one, because
// add_published_digests looks only at whether a digest is there.
std::optional<download::ExpectedDigest> sha1_digest(const std::optional<std::string>& sha1) {
    if (!sha1)
        return std::nullopt;
    return download::ExpectedDigest{download::ExpectedDigest::Kind::sha1, *sha1};
}

// Adds to the caller's list, so items already in it stay in front. Repeated targets are not
// dropped here; both callers pass the result through unique_targets.
void append_libraries(std::vector<download::DownloadItem>& items,
                      const std::vector<Library>& libraries,
                      const std::filesystem::path& libraries_dir, const LibrarySource& source) {
    for (const Library& library : libraries) {
        if (auto item = library_download(library, libraries_dir, source))
            items.push_back(std::move(*item));
    }
}

}  // namespace

std::optional<download::DownloadItem> library_download(const Library& library,
                                                       const std::filesystem::path& libraries_dir,
                                                       const LibrarySource& source) {
    if (!rules_allow(library.rules, source.platform))
        return std::nullopt;
    std::optional<std::string> relative = library_path(library);
    if (!relative)
        return std::nullopt;
    // The relative path comes from the version file's data. When join_relative makes no target
    // from it, the library is left out and the rest of the list goes on.
    std::optional<std::filesystem::path> target = join_relative(libraries_dir, *relative);
    if (!target)
        return std::nullopt;

    download::DownloadItem item;
    item.target = std::move(*target);
    // An artifact takes precedence over the library's own url. One with an empty address ends in
    // no item at all; it does not fall back to the repository below.
    if (library.downloads && library.downloads->artifact) {
        const Artifact& artifact = *library.downloads->artifact;
        if (artifact.url.empty())
            return std::nullopt;
        item.url = artifact.url;
        item.size = artifact.size;
        item.digest = sha1_digest(artifact.sha1);
        return item;
    }
    // Trimming first leaves exactly one slash at the join: "repo/maven/" and "a/b.jar" give
    // "repo/maven/a/b.jar". base is only a view into library or source, so the text is copied when
    // the url is built.
    std::string_view base = without_trailing_slashes(library.url ? std::string_view(*library.url)
                                                                 : source.library_server);
    item.url = std::string(base) + "/" + *relative;
    return item;
}

std::vector<download::DownloadItem> collect_library_downloads(
    const std::vector<Library>& libraries, const std::filesystem::path& libraries_dir,
    const LibrarySource& source) {
    std::vector<download::DownloadItem> items;
    append_libraries(items, libraries, libraries_dir, source);
    // One pass must never write one target twice: two transfers would race
    // on its part file.
    return download::unique_targets(std::move(items));
}

Result<std::vector<download::DownloadItem>> collect_version_downloads(
    const std::filesystem::path& game_root, const VersionJson& version,
    const LibrarySource& source) {
    if (!version.downloads)
        return new_error(ErrorCode::bad_data, "version has no client download");
    // Has to come before client_jar_path, which builds a path from this id.
    if (!valid_version_name(version.id))
        return new_error(ErrorCode::bad_data, "version id");

    const Artifact& client = version.downloads->client;
    std::vector<download::DownloadItem> items;
    // The client goes in first, so if a library has the same target, unique_targets keeps the
    // client's item.
    items.push_back(download::DownloadItem{
        .url = client.url,
        .target = client_jar_path(game_root, version.id),
        .size = client.size,
        .digest = sha1_digest(client.sha1),
    });
    append_libraries(items, version.libraries, game_root / "libraries", source);
    return download::unique_targets(std::move(items));
}

std::string published_sha1_url(std::string_view url) {
    return std::string(url) + ".sha1";
}

std::optional<std::string> parse_published_sha1(std::string_view body) {
    std::string_view rest = trim_blanks(body);
    // Without a blank after the word, find_first_of gives npos and substr takes all that is left,
    // so a bare digest works as well as "<digest>  b.jar".
    std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\n"));
    if (!is_sha1_hex(word))
        return std::nullopt;
    return std::string(word);
}

namespace {

// A digest file holds one line; anything much longer is not one.
constexpr std::size_t kLargestDigestFile = 4096;

Result<std::string> fetch_published_sha1(const std::string& url, http::Client& client) {
    http::Request request;
    request.url = published_sha1_url(url);
    http::BoundedBody body(kLargestDigestFile);
    http::StreamHandlers handlers;
    // The handler writes into the local body, which is read only after stream has returned.
    handlers.on_chunk = [&body](std::string_view chunk) { return body.add(chunk); };
    auto head = client.stream(request, std::move(handlers));
    // Checked before head, so an answer that is too long counts as a checksum error even when head
    // holds an error too.
    if (body.overflowed())
        return new_error(ErrorCode::checksum, url);
    if (!head.ok())
        return http::error_from_http(head.error());
    if (head->status < 200 || head->status > 299)
        return new_error(ErrorCode::checksum, url);
    auto digest = parse_published_sha1(body.text());
    if (!digest)
        return new_error(ErrorCode::checksum, url);
    return *digest;
}

}  // namespace

Result<void> add_published_digests(std::span<download::DownloadItem> items, http::Client& client) {
    // Items are changed in place and asked for one after another. The first failure ends the loop,
    // and items before it keep the digests they were given.
    for (download::DownloadItem& item : items) {
        if (item.digest)
            continue;
        std::string sha1 = LKL_TRY(fetch_published_sha1(item.url, client));
        item.digest = download::ExpectedDigest{download::ExpectedDigest::Kind::sha1, sha1};
    }
    return {};
}

}  // namespace lkl::minecraft

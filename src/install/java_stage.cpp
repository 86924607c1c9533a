#include "install/java_stage.h"

#include <string>
#include <vector>

#include "core/paths.h"
#include "core/tasks.h"
#include "download/item.h"
#include "download/pass.h"
#include "http/service_request.h"
#include "java/discovery.h"
#include "java/extract.h"
#include "java/probe.h"
#include "java/runtime_api.h"

namespace lkl::install {

namespace {

// The query values are fixed: the launcher wants a JRE of this one build
// family, whatever machine it runs on.
std::string runtime_query_url(const Endpoints& endpoints, std::uint32_t major,
                              const Platform& platform) {
    return endpoints.java_runtime_api + "/v3/assets/latest/" + std::to_string(major) +
           "/hotspot?architecture=x64&image_type=jre&os=" + std::string(platform.adoptium_os) +
           "&vendor=eclipse";
}

}  // namespace

std::optional<std::filesystem::path> first_working_java(const std::filesystem::path& data_dir,
                                                        std::uint32_t major,
                                                        std::chrono::milliseconds probe_limit) {
    for (std::filesystem::path& candidate : java::find_java(data_dir, major)) {
        std::optional<std::uint32_t> found = java::probe_java(candidate, probe_limit);
        if (found && *found >= major)
            return std::move(candidate);
    }
    return std::nullopt;
}

Result<std::filesystem::path> ensure_java(const job::JobContext& context, std::uint32_t major) {
    // Whatever Java is chosen, what a killed unpack left is of no use to it.
    std::filesystem::path runtimes = context.data_directory / "runtime";
    (void)run_blocking<Result<void>>([&]() -> Result<void> {
        java::remove_unpack_leftovers(runtimes);
        return {};
    });
    const std::string& configured = context.settings.javaPath;
    if (!configured.empty()) {
        // A configured Java is the player's choice: it is judged, never
        // replaced by another one.
        std::optional<std::uint32_t> found = java::probe_java(configured);
        if (!found)
            return new_error(ErrorCode::java_invalid, configured);
        if (*found < major)
            return new_error(ErrorCode::java_invalid,
                             "Java " + std::to_string(*found) + " < " + std::to_string(major));
        return std::filesystem::path(configured);
    }
    if (auto found = first_working_java(context.data_directory, major))
        return std::move(*found);
    return download_runtime(context, major);
}

Result<std::filesystem::path> download_runtime(const job::JobContext& context, std::uint32_t major,
                                               const Platform& platform) {
    auto assets = LKL_TRY(http::fetch_service_json<std::vector<java::Asset>>(
        context.fetch.client, runtime_query_url(context.endpoints, major, platform)));
    if (assets.empty())
        return new_error(ErrorCode::java_missing, "no runtime for this system");
    const java::Package& package = assets.front().binary.package;
    std::optional<std::string> name = java::runtime_archive_name(package.name);
    if (!name)
        return new_error(ErrorCode::bad_data, "runtime name");

    std::filesystem::path runtimes = context.data_directory / "runtime";
    std::filesystem::path archive = runtimes / *name;
    std::filesystem::path home = java::runtime_dir(context.data_directory, major);
    LKL_TRY(lkl::create_directories(runtimes));
    LKL_TRY(java::note_runtime_archive(home, archive));
    std::vector<download::DownloadItem> items{{
        .url = package.link,
        .target = archive,
        .size = package.size,
        .digest =
            download::ExpectedDigest{download::ExpectedDigest::Kind::sha256, package.checksum},
    }};
    const download::Fetcher& fetch = context.fetch;
    LKL_TRY(download::download_all(std::move(items), fetch.client, download::Stage::java,
                                   fetch.progress, true, fetch.options));

    std::filesystem::path scratch = home;
    scratch += ".tmp";
    // The archive goes once unpacked; after a failed unpack it stays, so the
    // next attempt finds it complete and fetches nothing.
    LKL_TRY(run_blocking<Result<void>>(
        [&] { return java::extract_runtime(archive, scratch, home, platform); }));

    std::filesystem::path java = home / "bin" / platform.java_executable;
    // The runtime API was asked for this major; whatever the runtime says of
    // itself, it is the best there is.
    if (!java::probe_java(java))
        return new_error(ErrorCode::java_missing, "downloaded runtime does not start");
    return java;
}

}  // namespace lkl::install

#include "neoforge/installer.h"

#include "core/atomic_file.h"
#include "core/own_file.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "download/pass.h"
#include "http/service_request.h"
#include "neoforge/installer_output.h"
#include "neoforge/loader_files.h"

namespace lkl::neoforge {

namespace {

// The launcher profile file with no profile in it.
constexpr std::string_view empty_launcher_profiles = R"({"profiles":{}})";

}  // namespace

Result<std::string> fetch_installer_sha256(http::Client& client, const std::string& installer_url) {
    std::string body = LKL_TRY(http::fetch_service_body(client, installer_url + ".sha256"));
    return std::string(trim_unicode_whitespace(utf8_lossy(body)));
}

Result<void> ensure_launcher_profiles(const std::filesystem::path& game_root) {
    std::filesystem::path file = game_root / "launcher_profiles.json";
    // A kill while it was written leaves a temporary file and no profile, so
    // the next loader install comes back here.
    remove_temporaries(file);
    if (LKL_TRY(claim_own_name(file)))
        return {};
    return write_file_atomic(file, empty_launcher_profiles);
}

Result<InstallerRun> run_installer(const std::filesystem::path& java_exe,
                                   const std::filesystem::path& jar,
                                   const std::filesystem::path& game_root,
                                   const std::filesystem::path& working_dir,
                                   const download::ProgressCallback& progress,
                                   std::chrono::milliseconds silence) {
    process::Command command{
        .program = java_exe.string(),
        .args = {"-jar", jar.string(), "--install-client", game_root.string()},
        .working_dir = working_dir,
        .stdout_to = process::Output::pipe(),
        .stderr_to = process::Output::pipe(),
        // Ending a hung installer must also end what it started, which may
        // hold its output open.
        .own_process_group = true,
    };
    auto child = process::spawn(command);
    if (!child.ok())
        return new_error(ErrorCode::installer_failed, child.error().message);

    // Read to the very end: an installer whose output pipe filled up would
    // wait for a reader forever. What it says on its error stream only shows
    // that it is alive.
    InstallerOutput output(progress);
    UniqueFd out = child->take_stdout();
    UniqueFd errors = child->take_stderr();
    const int streams[] = {out.get(), errors.get()};
    process::ReadEnd end = process::read_until_end_or_silence(
        streams, silence, [&](std::size_t from, std::string_view bytes) {
            if (from == 0)
                output.feed(bytes);
        });
    output.finish();
    out.reset();
    errors.reset();

    std::optional<process::ExitStatus> status;
    if (end == process::ReadEnd::end_of_file)
        status = LKL_TRY(child->wait(std::chrono::steady_clock::now() + silence));
    if (!status) {
        // Silent for too long, or still there long after closing its output:
        // ended with everything it started, as an installer that failed.
        LKL_TRY(child->kill());
        LKL_TRY(child->wait());
    }
    return InstallerRun{
        .exited_zero = status && status->code == 0,
        .last_lines = output.last_lines(),
    };
}

Result<void> install_neoforge(const download::Fetcher& fetch, std::string_view maven_base,
                              const LoaderTarget& target) {
    download::report_stage(fetch.progress, download::Stage::neoforge);
    std::filesystem::path jar = installer_jar_path(target.data_directory, target.version);
    std::filesystem::path cache = jar.parent_path();
    LKL_TRY(lkl::create_directories(cache));

    std::string url = installer_url(maven_base, target.version);
    std::string digest = LKL_TRY(fetch_installer_sha256(fetch.client, url));
    std::vector<download::DownloadItem> items{{
        .url = url,
        .target = jar,
        .size = std::nullopt,
        .digest = download::ExpectedDigest{download::ExpectedDigest::Kind::sha256, digest},
    }};
    LKL_TRY(download::download_all(std::move(items), fetch.client, download::Stage::neoforge,
                                   fetch.progress, true, fetch.options));

    LKL_TRY(ensure_launcher_profiles(target.game_root));
    InstallerRun run = LKL_TRY(run_installer(target.java_exe, jar, target.game_root, cache,
                                             fetch.progress, target.installer_silence));
    if (!run.exited_zero || !neoforge_installed(target.game_root, target.version))
        return new_error(ErrorCode::installer_failed, std::move(run.last_lines));
    return write_file_atomic(installed_marker_path(target.game_root, target.version), "");
}

}  // namespace lkl::neoforge

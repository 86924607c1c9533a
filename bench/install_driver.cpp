// Runs one whole installation of a pack against one server and prints how
// long install_game itself took, and its pack files' stage, as the progress
// reports that a player's page receives show them:
//
//   install-driver DATA BASE MANIFEST [--repair] [--pack NAME] [--pack-only]
//   -> inner=<s> mods=<s> [check=<s>] [gap=<s>]
//
// DATA is the data directory (game root DATA/game, the pack NAME, "bench" by
// default, in DATA/game/instances/NAME). Every outside service and the
// backend are at BASE; MANIFEST is the pack's manifest as the backend would
// send it. The machine's own Java is kept out of the candidates, so the
// runtime comes from BASE as on a machine without one.
//
// inner: install_game; mods: from the "mods" report to the end (the pack's
// stage is the last); check: the pack's check pass, from its "verify" report
// to the next report (only when it ran with verify); gap: the shortest time
// between two byte-count reports of the pack's download pass, its first and
// last report left out (only when it had such reports), for the 80 ms rule.
//
// DRIVER_THREADS=N makes every pass use N threads for its transfers (for
// experiments; by default the pass picks half the cores, at most 4).
//
// --pack-only runs the pack's stage alone, as install_game ends with it, on a
// game root installed before: for profilers such as valgrind, which cannot
// start the Java probe (it has no pidfd_open).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "app/folders.h"
#include "core/atomic_file.h"
#include "core/error.h"
#include "download/fetcher.h"
#include "download/progress.h"
#include "http/http_error.h"
#include "install/driver.h"
#include "job/context.h"
#include "sync/pack_sync.h"

namespace {

using namespace lkl;

using Steady = std::chrono::steady_clock;

int usage() {
    std::cerr
        << "usage: install-driver DATA BASE MANIFEST [--repair] [--pack NAME] [--pack-only]\n";
    return 2;
}

// The manifest as play has it: parsed from the backend's answer, whose text
// is gone by the time the installation starts.
std::optional<api::Manifest> read_manifest(const char* file) {
    // A manifest of any size the bench or the test makes, not a record of the
    // launcher's own.
    auto text = read_file(file, std::size_t{1} << 30);
    if (!text.ok())
        return std::nullopt;
    auto manifest = json::parse<api::Manifest>(*text);
    if (!manifest.ok())
        return std::nullopt;
    return manifest.release_value();
}

// Every report with the moment it arrived; reports come from several threads.
struct Reports {
    std::mutex mutex;
    std::vector<std::pair<Steady::time_point, download::Progress>> all;

    download::ProgressCallback callback() {
        return download::ProgressCallback([this](download::Progress progress) {
            auto now = Steady::now();
            std::lock_guard lock(mutex);
            all.emplace_back(now, std::move(progress));
        });
    }
};

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The figures of the pack's stage: the reports from the last "mods" stage
// start (done and total 0) on.
void print_pack_stage(const Reports& reports, Steady::time_point end) {
    const auto& all = reports.all;
    std::size_t mods = all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].second == download::Progress{download::Stage::mods, 0, 0, {}}) {
            mods = i;
            break;
        }
    }
    if (mods == all.size())
        return;
    std::printf(" mods=%.6f", seconds(end - all[mods].first));
    std::size_t next = mods + 1;
    if (next < all.size() && all[next].second.stage == download::Stage::verify) {
        auto until = next + 1 < all.size() ? all[next + 1].first : end;
        std::printf(" check=%.6f", seconds(until - all[next].first));
        ++next;
    }
    // The download pass: its start, the byte counts, its last report.
    std::optional<Steady::duration> gap;
    for (std::size_t i = next + 1; i + 2 < all.size(); ++i) {
        auto between = all[i + 1].first - all[i].first;
        if (!gap || between < *gap)
            gap = between;
    }
    if (gap)
        std::printf(" gap=%.6f", seconds(*gap));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return usage();
    bool repair = false;
    bool pack_only = false;
    std::string pack_name = "bench";
    for (int i = 4; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--repair")
            repair = true;
        else if (flag == "--pack-only")
            pack_only = true;
        else if (flag == "--pack" && i + 1 < argc)
            pack_name = argv[++i];
        else
            return usage();
    }

    auto manifest = read_manifest(argv[3]);
    if (!manifest) {
        std::cerr << "cannot read the manifest " << argv[3] << "\n";
        return 2;
    }

    std::filesystem::path data = app::absolute_path(argv[1]);
    std::filesystem::path no_java = data / "no-java";
    std::filesystem::create_directories(no_java);
    ::setenv("PATH", no_java.c_str(), 1);
    ::unsetenv("LKL_JAVA");
    ::unsetenv("JAVA_HOME");

    auto client = http::make_client(http::with_user_agent(http::download_config()));
    if (!client.ok()) {
        std::cerr << "http client: " << http::http_error_text(client.error()) << "\n";
        return 1;
    }
    const std::string base = argv[2];
    Reports reports;
    job::JobContext context{
        .data_directory = data,
        .game_root = data / "game",
        .instance_directory = data / "game" / "instances" / pack_name,
        .endpoints =
            Endpoints{
                .minecraft_meta = base,
                .minecraft_resources = base,
                .minecraft_libraries = base,
                .java_runtime_api = base,
                .neoforge_maven = base,
            },
        .fetch = download::Fetcher(client.release_value(), reports.callback(), {}),
    };
    context.backend.base = base;

    // For experiments only, as in download-driver: how many threads drive
    // the transfers of each pass.
    if (const char* threads = std::getenv("DRIVER_THREADS"))
        context.fetch.options.threads = std::stoul(threads);

    auto start = Steady::now();
    Result<void> installed;
    if (pack_only) {
        sync::PackFolder pack{.instance_directory = context.instance_directory,
                              .is_game_root = false,
                              .backend_url = context.backend.base};
        installed = sync::sync_pack_files(context.fetch, pack, {manifest->version, manifest->files},
                                          repair);
    } else if (auto game = install::install_game(context, *manifest, repair); !game.ok()) {
        installed = game.release_error();
    }
    auto end = Steady::now();
    if (!installed.ok()) {
        std::cerr << display_error(installed.error()) << "\n";
        return 1;
    }
    std::printf("inner=%.6f", seconds(end - start));
    print_pack_stage(reports, end);
    std::printf("\n");
    return 0;
}

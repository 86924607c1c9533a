// Runs one whole installation of a pack against one server and prints how
// long install_game itself took ("inner=<seconds>"):
//
//   install-driver DATA BASE MANIFEST [--repair]
//
// DATA is the data directory (game root DATA/game, the pack "bench" in
// DATA/game/instances/bench). Every outside service and the backend are at
// BASE; MANIFEST is the pack's manifest as the backend would send it. The
// machine's own Java is kept out of the candidates, so the runtime comes from
// BASE as on a machine without one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "api/records.h"
#include "app/folders.h"
#include "core/atomic_file.h"
#include "core/error.h"
#include "http/http_error.h"
#include "install/driver.h"
#include "job/context.h"

namespace {

using namespace lkl;

int usage() {
    std::cerr << "usage: install-driver DATA BASE MANIFEST [--repair]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5)
        return usage();
    bool repair = argc == 5 && std::string(argv[4]) == "--repair";
    if (argc == 5 && !repair)
        return usage();

    auto text = read_file(argv[3]);
    auto manifest = json::parse<api::Manifest>(text.ok() ? *text : std::string());
    if (!text.ok() || !manifest.ok()) {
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
    job::JobContext context{
        .data_directory = data,
        .game_root = data / "game",
        .instance_directory = data / "game" / "instances" / "bench",
        .endpoints =
            Endpoints{
                .minecraft_meta = base,
                .minecraft_resources = base,
                .minecraft_libraries = base,
                .java_runtime_api = base,
                .neoforge_maven = base,
            },
        .fetch = download::Fetcher(client.release_value(), {}, {}),
    };
    context.settings.backendUrl = base;

    auto start = std::chrono::steady_clock::now();
    auto installed = install::install_game(context, *manifest, repair);
    std::chrono::duration<double> inner = std::chrono::steady_clock::now() - start;
    if (!installed.ok()) {
        std::cerr << display_error(installed.error()) << "\n";
        return 1;
    }
    std::printf("inner=%.6f\n", inner.count());
    return 0;
}

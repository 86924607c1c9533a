// One installation of a pack as play runs it, in a process of its own, for
// the tests that kill it in the middle or run it on a disk that refuses
// writes:
//
//   install-game DATA PACK MANIFEST BACKEND MOJANG RUNTIME_API NEOFORGE
//
// DATA is the data folder (game root DATA/game, the pack in
// DATA/game/instances/PACK); MANIFEST is a file holding the pack's manifest
// as the backend sends it; the rest are the bases of the services. Prints
// "installed" when the installation succeeds, else its error in its display
// form ("io: …") on a line of its own, and exits with 1.
#include <iostream>
#include <string>

#include "api/records.h"
#include "app/folders.h"
#include "core/atomic_file.h"
#include "core/error.h"
#include "core/write_limit.h"
#include "http/http_error.h"
#include "install/driver.h"
#include "job/context.h"

int main(int argc, char** argv) {
    using namespace lkl;
    // As the launcher: a write past a file size limit fails instead of
    // ending the process.
    ignore_write_limit_signal();
    if (argc != 8) {
        std::cerr << "usage: install-game DATA PACK MANIFEST BACKEND MOJANG RUNTIME_API "
                     "NEOFORGE\n";
        return 2;
    }
    // A manifest of any size the bench or the test makes, not a record of the
    // launcher's own.
    auto text = read_file(argv[3], std::size_t{1} << 30);
    auto manifest = json::parse<api::Manifest>(text.ok() ? *text : std::string());
    if (!text.ok() || !manifest.ok()) {
        std::cerr << "cannot read the manifest " << argv[3] << "\n";
        return 2;
    }
    auto client = http::make_client(http::with_user_agent(http::download_config()));
    if (!client.ok()) {
        std::cerr << "http client: " << http::http_error_text(client.error()) << "\n";
        return 2;
    }

    const std::filesystem::path data = app::absolute_path(argv[1]);
    const std::string mojang = argv[5];
    // The tests' failures are retried at once: they wait for no host.
    download::PassOptions options;
    options.download.retry_pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    job::JobContext context{
        .data_directory = data,
        .game_root = data / "game",
        .instance_directory = data / "game" / "instances" / argv[2],
        .endpoints =
            Endpoints{
                .minecraft_meta = mojang,
                .minecraft_resources = mojang,
                .minecraft_libraries = mojang,
                .java_runtime_api = argv[6],
                .neoforge_maven = argv[7],
            },
        .fetch = download::Fetcher(client.release_value(), {}, std::move(options)),
    };
    context.backend.base = argv[4];
    auto installed = install::install_game(context, *manifest, false);
    if (!installed.ok()) {
        std::cout << display_error(installed.error()) << std::endl;
        return 1;
    }
    std::cout << "installed" << std::endl;
    return 0;
}

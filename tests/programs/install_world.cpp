// The outside services of an installation on 127.0.0.1, as a program beside
// fake-backend: Mojang's version manifest, version files, libraries and
// assets, the Java runtime API with a runtime whose java is a fake, and the
// NeoForge repository.
//
//   install-world [--java-log FILE] [--game-sleep SECONDS] [--game-exit CODE]
//                 [--java-hold FILE]
//
// Every server takes a free port. The first line printed gives their bases as
// the JSON of LKL_TEST_ENDPOINTS, for the launcher the tests build; then each
// request received is printed, until the program is interrupted.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "seams/endpoints_json.h"
#include "support/install_world.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) {
    stop_requested = 1;
}

constexpr std::string_view usage =
    "usage: install-world [--java-log FILE] [--game-sleep SECONDS] [--game-exit CODE]\n"
    "                     [--java-hold FILE]\n"
    "  --java-log FILE       the runtime's java records each run in FILE\n"
    "  --game-sleep SECONDS  as the game, the java runs that long (then exits 0)\n"
    "  --game-exit CODE      as the game, the java exits with CODE at once\n"
    "  --java-hold FILE      the runtime archive stops halfway until FILE exists, for\n"
    "                        25 s at most (the launcher gives up after 30 s of silence)\n"
    "without either game option the java refuses to play a game (exit code 2)\n";

struct Printed {
    std::string_view name;
    const lkl::test::LoopbackServer& server;
    std::size_t shown = 0;
};

}  // namespace

int main(int argc, char** argv) {
    lkl::test::InstallWorldOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--java-log" && has_value) {
            options.java_log = argv[++i];
        } else if (arg == "--game-sleep" && has_value) {
            options.java_game = lkl::test::FakeJava::Game{.sleep = argv[++i]};
        } else if (arg == "--java-hold" && has_value) {
            options.java_stall = std::chrono::seconds(25);
            options.java_hold = argv[++i];
        } else if (arg == "--game-exit" && has_value) {
            char* end = nullptr;
            long code = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || code < 0 || code > 255) {
                std::cerr << usage;
                return 2;
            }
            options.java_game = lkl::test::FakeJava::Game{.exit_code = static_cast<int>(code)};
        } else {
            std::cerr << usage;
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    try {
        lkl::test::InstallWorld world(options);
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        std::cout << "install world on " << lkl::test::endpoints_json(world.endpoints())
                  << std::endl;

        Printed printed[] = {
            {"mojang", world.mojang()},
            {"java", world.adoptium()},
            {"neoforge", world.neoforge()},
        };
        while (!stop_requested) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (Printed& each : printed) {
                auto log = each.server.requests();
                for (; each.shown < log.size(); ++each.shown)
                    std::cout << each.name << ' ' << log[each.shown].method << ' '
                              << log[each.shown].target << std::endl;
            }
        }
    } catch (const std::exception& failure) {
        std::cerr << "install-world: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}

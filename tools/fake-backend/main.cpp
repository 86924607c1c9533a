// A fake backend to point the launcher at by hand:
//
//   fake-backend [--port N] [--scenario NAME] [--update VERSION FILE] [--hold PATH]
//
// then set the launcher's backend address to http://127.0.0.1:N. Port 0 takes
// any free port; the first line printed names the address. It prints every
// request it receives and runs until interrupted.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "support/digests.h"
#include "support/fake_backend.h"

namespace {

// Set by the signal handler and polled both by main's print loop and by the answer of a held file,
// so one signal ends both waits. A volatile sig_atomic_t is what a handler may portably write.
volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) {
    stop_requested = 1;
}

constexpr std::string_view usage =
    "usage: fake-backend [--port N] [--scenario NAME] [--update VERSION FILE] [--hold PATH]\n"
    "  (N 0: any free port)\n"
    "scenarios:\n"
    "  demo          the user Steve (password \"secret\"), two packs with icons and files,\n"
    "                two servers, registration open (the default)\n"
    "  default-pack  like demo, but no pack list: only the manifest of \"default\"\n"
    "  empty         no users, no pack list, no servers\n"
    "  slow          like demo, every answer 3 s late\n"
    "  google        like demo, with the Google client \"flows-client\"; the identity\n"
    "                token \"google-id-steve\" belongs to Steve\n"
    "  down          every request answers 503 with an empty body\n"
    "the e-mailed code for registration and password reset is 123456\n"
    "--update offers the launcher VERSION for linux-x86_64, whose one file is FILE\n"
    "under its own name; with --hold that file is answered only once PATH exists\n";

// Returns false only for a name it does not know, with the backend untouched. Runs before
// offer_update, so an update is added to a scenario already in place.
bool set_up(lkl::test::FakeBackend& backend, std::string_view scenario) {
    using namespace lkl::test;
    if (scenario == "demo") {
        fill_demo_world(backend);
    } else if (scenario == "default-pack") {
        fill_demo_world(backend);
        backend.set_packs(std::nullopt);
        backend.set_manifest(
            "default",
            R"({"game":{"minecraft":"1.21.1","neoforge":"21.1.77"},"version":"1","files":[]})");
    } else if (scenario == "google") {
        fill_demo_world(backend);
        backend.set_config(R"({"allowRegister":true,"googleClientId":"flows-client"})");
        backend.add_google_identity("google-id-steve", "Steve");
    } else if (scenario == "empty") {
    } else if (scenario == "slow") {
        fill_demo_world(backend);
        backend.set_delay(std::chrono::seconds(3));
    } else if (scenario == "down") {
        Reply reply;
        reply.status = 503;
        backend.script_everything(reply);
    } else {
        return false;
    }
    return true;
}

// The offer of one launcher file, served by the backend beside its record.
bool offer_update(lkl::test::FakeBackend& backend, const std::string& version,
                  const std::filesystem::path& file, const std::filesystem::path& hold) {
    // A whole program, far past the bound of the launcher's own records.
    auto read = lkl::read_file(file, std::size_t{1} << 30);
    // Returns before anything is registered, so no update record names a file that could not be
    // read.
    if (!read.ok())
        return false;
    const std::string& bytes = *read;
    // Only the last path component is used: /tmp/build/app with version 2.0 is served at
    // /v1/files/launcher/2.0/app.
    const std::string name = file.filename().string();
    const std::string url = "/v1/files/launcher/" + version + "/" + name;
    // Size and digest come from the same bytes in memory that are served, so changing the file on
    // disk later cannot make them disagree.
    nlohmann::json entry = {{"path", name},
                            {"size", bytes.size()},
                            {"sha256", lkl::test::sha256_hex(bytes)},
                            {"url", url}};
    if (hold.empty()) {
        backend.set_file(url, bytes);
    } else {
        // Lets a test see the update under way for as long as it needs.
        backend.script("GET", url, [hold, body = bytes](const lkl::test::RecordedRequest&) {
            // Looks every 50 ms, and at once if the path already exists. The stop flag ends the
            // wait too, so an interrupt does not leave this answer waiting for a path that never
            // appears.
            while (!stop_requested && !std::filesystem::exists(hold))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            lkl::test::Reply reply;
            reply.body = body;
            return reply;
        });
    }
    // The explicit json::array keeps "files" a list: bare braces around a single object can be
    // read as that object itself.
    backend.set_update(
        "linux-x86_64",
        nlohmann::json{{"version", version}, {"files", nlohmann::json::array({entry})}}.dump());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long port = 8765;
    std::string scenario = "demo";
    std::optional<std::pair<std::string, std::string>> update;
    std::filesystem::path hold;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Each option also checks that its values follow. A trailing --port without a number
        // therefore falls through to the usage text and exit code 2.
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtoul(argv[++i], &end, 10);
            // The end check refuses "80x". The range check comes before the cast to 16 bits, where
            // 70000 would turn into 4464; "-1" wraps to a huge value and is refused as well.
            if (*end != '\0' || port > 65535) {
                std::cerr << usage;
                return 2;
            }
        } else if (arg == "--scenario" && i + 1 < argc) {
            scenario = argv[++i];
        } else if (arg == "--update" && i + 2 < argc) {
            update.emplace(argv[i + 1], argv[i + 2]);
            // Skips both values; the loop's own increment then moves past them. With --update at
            // 1, the values are 2 and 3 and parsing goes on at 4.
            i += 2;
        } else if (arg == "--hold" && i + 1 < argc) {
            // Has an effect only together with --update, in either order, since both are used
            // after parsing.
            hold = argv[++i];
        } else {
            std::cerr << usage;
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    try {
        lkl::test::FakeBackend backend(static_cast<std::uint16_t>(port));
        if (!set_up(backend, scenario)) {
            std::cerr << "unknown scenario: " << scenario << "\n" << usage;
            return 2;
        }
        if (update && !offer_update(backend, update->first, update->second, hold)) {
            std::cerr << "fake-backend: cannot read " << update->second << "\n";
            return 2;
        }
        // From here on a signal ends the loop instead of the process, so the backend is destroyed
        // normally. Installed before the address is printed, so whoever reads that line can
        // already stop the program cleanly.
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        // std::endl flushes, so a reader on a pipe gets the address at once.
        std::cout << "fake backend (" << scenario << ") on " << backend.base_url() << std::endl;

        // Counts the log entries already printed: with 3 shown and 5 in the log, the next pass
        // prints indexes 3 and 4. This relies on the log only growing at its end.
        std::size_t shown = 0;
        while (!stop_requested) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto log = backend.requests();
            for (; shown < log.size(); ++shown) {
                const auto& request = log[shown];
                std::cout << request.method << ' ' << request.target;
                if (!request.body.empty())
                    std::cout << "  (" << request.body.size() << " bytes)";
                std::cout << std::endl;
            }
        }
    } catch (const std::exception& failure) {
        std::cerr << "fake-backend: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}

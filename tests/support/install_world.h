#pragma once

// Everything an installation talks to, on 127.0.0.1: Mojang (version
// manifest, version file, client jar, libraries, asset index and objects),
// the Java runtime API with a runtime archive whose java is a FakeJava, the
// NeoForge repository (installer and its digest, a loader library) and the
// maker's backend with the pack "survival". An installation pointed at
// endpoints() and backend_url() runs every stage against it; the world knows
// what a finished install holds and what each download pass counts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_clock.h"
#include "support/fake_java.h"
#include "support/loopback_server.h"

namespace lkl::test {

struct InstallWorldOptions {
    // Fixed ports, for a world a person points a launcher at; 0 takes an
    // ephemeral one, as tests do.
    std::uint16_t mojang_port = 0;
    std::uint16_t adoptium_port = 0;
    std::uint16_t neoforge_port = 0;
    std::uint16_t backend_port = 0;
    // Where the world's Java records its runs (probes and installer runs);
    // empty records nothing.
    std::filesystem::path java_log{};
    // Where the world's Java, as the loader installer, waits after writing
    // the loader's version file (FakeJava::installer_gate); empty never waits.
    std::filesystem::path installer_gate{};
    // What the world's Java does when it is started as the game; none has it
    // refuse, as a Java without a game to play would.
    std::optional<FakeJava::Game> java_game{};
    // Stops the runtime archive halfway for this long, or until `java_hold`
    // (when named) exists, so that a player can see its download under way.
    std::chrono::milliseconds java_stall{0};
    std::filesystem::path java_hold{};
};

class InstallWorld {
  public:
    static constexpr std::string_view minecraft_version = "1.21.1";
    static constexpr std::string_view neoforge_version = "21.1.77";
    static constexpr std::string_view loader_id = "neoforge-21.1.77";
    static constexpr std::string_view asset_index_id = "17";
    static constexpr std::uint32_t java_major = 21;
    static constexpr std::string_view pack = "survival";
    static constexpr std::string_view pack_version = "5";

    // What each download pass of an installation into an empty data folder
    // counts, for its reports (stage, 0, total) ... (stage, total, total).
    struct Totals {
        std::uint64_t java = 0;              // the runtime archive
        std::uint64_t libraries = 0;         // client jar and Minecraft's libraries
        std::uint64_t assets = 0;            // the distinct asset objects
        std::uint64_t loader_installer = 0;  // published without a size
        std::uint64_t loader_libraries = 0;
        std::uint64_t mods = 0;  // the pack's files
    };

    explicit InstallWorld(InstallWorldOptions options = {});
    InstallWorld(const InstallWorld&) = delete;
    InstallWorld& operator=(const InstallWorld&) = delete;

    // Mojang's three bases, the Java runtime API and NeoForge at the world's
    // servers; Google's addresses keep their defaults.
    Endpoints endpoints() const;
    std::string backend_url() const { return backend_.base_url(); }

    LoopbackServer& mojang() { return mojang_; }
    LoopbackServer& adoptium() { return adoptium_; }
    LoopbackServer& neoforge() { return neoforge_; }
    FakeBackend& backend() { return backend_; }
    const LoopbackServer& mojang() const { return mojang_; }
    const LoopbackServer& adoptium() const { return adoptium_; }
    const LoopbackServer& neoforge() const { return neoforge_; }
    const FakeBackend& backend() const { return backend_; }
    // Never moves, so a pass paced by it reports its start and its end and
    // nothing between.
    FakeClock& clock() { return clock_; }

    // The runtime's java: answers as Java 21 and plays the loader installer,
    // printing installer_lines() and writing the loader's version file and
    // the library the installer makes. Write it anywhere to use it as
    // LKL_JAVA or a configured Java. As the game it does what the options say.
    const FakeJava& java() const { return java_; }
    const std::vector<std::string>& installer_lines() const { return java_.installer_lines; }

    const Totals& totals() const { return totals_; }

    // One file an installation into an empty data folder downloads: where a
    // server publishes it, and where it lands relative to the data folder
    // (the game root being game/, the pack's folder game/instances/survival).
    // The runtime archive lands in runtime/ and is gone once unpacked.
    struct Download {
        LoopbackServer* server = nullptr;
        std::string path;
        std::string file;
        std::string bytes;
        // Whether the file's size is published beside it; without it, a part
        // file that is already whole cannot be kept on a 416 and is fetched
        // again.
        bool size_published = true;
    };
    const std::vector<Download>& downloads() const { return downloads_; }

    // Every file a finished install holds under the game root, by path
    // relative to it, with its bytes: version files, jars (the loader's jar
    // included), libraries, the asset index and objects, the launcher
    // profile file and the loader's marker. Nothing of the packs.
    const std::map<std::string, std::string>& game_files() const { return game_files_; }
    // The pack's files, by path relative to its instance directory (the
    // state file not included).
    const std::map<std::string, std::string>& pack_files() const { return pack_files_; }
    // The pack's manifest as the backend serves it.
    const std::string& manifest_json() const { return manifest_json_; }

    // Requests that reached any of the four servers.
    std::size_t request_count() const;
    void clear_logs();

  private:
    // Serves the file from `server` as the outside services publish it
    // (whole or from a range) and, when `file` is given, lists it as a
    // download landing there.
    void publish(LoopbackServer& server, const std::string& path, std::string bytes,
                 const std::string& file = {});
    void build_mojang();
    void build_runtime();
    void build_neoforge();
    void build_pack();

    InstallWorldOptions options_;
    FakeClock clock_;
    LoopbackServer mojang_;
    LoopbackServer adoptium_;
    LoopbackServer neoforge_;
    FakeBackend backend_;
    FakeJava java_;
    Totals totals_;
    std::map<std::string, std::string> game_files_;
    std::map<std::string, std::string> pack_files_;
    std::vector<Download> downloads_;
    std::string manifest_json_;
};

}  // namespace lkl::test

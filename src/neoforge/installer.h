#pragma once

// NeoForge's own installer, downloaded from the release repository and run
// with the Java the installation chose, which writes the loader into the game
// root.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "download/fetcher.h"
#include "download/progress.h"
#include "http/client.h"

namespace lkl::neoforge {

// How long the installer may print nothing, on either stream, before it counts
// as hung: it fetches the loader's libraries itself, and a stalled download or
// a file it waits on would otherwise hold play, and the launcher's one long
// command, for ever.
inline constexpr std::chrono::milliseconds installer_silence_limit = std::chrono::minutes(10);

// Where a loader goes and what runs its installer.
struct LoaderTarget {
    // Its cache folder holds the installer and is the installer's working folder.
    std::filesystem::path data_directory;
    std::filesystem::path game_root;
    std::filesystem::path java_exe;
    // The pack's loader version.
    std::string version;
    // How long the installer may stay silent; tests shorten it.
    std::chrono::milliseconds installer_silence = installer_silence_limit;
};

// The digest published at <installer url>.sha256: the whole body, invalid
// UTF-8 replaced and white space trimmed at both ends, whatever else it holds
// (a body that also names a file then fails the installer's digest check).
// "network" when it cannot be fetched.
Result<std::string> fetch_installer_sha256(http::Client& client, const std::string& installer_url);

// The installer refuses to run without a launcher profile file in the game
// root, which it reads and writes back: writes the empty one where none is; a
// regular file of that name alone is left as it is. Anything else there (a
// link, a FIFO, a socket, a device, a file with a second name) is cleared
// first, the name only, since the installer would rewrite what a link points
// to or wait on a FIFO for ever; a folder there gives "io". What a killed
// write of the file left (its temporary files) goes first.
Result<void> ensure_launcher_profiles(const std::filesystem::path& game_root);

// How an installer run ended.
struct InstallerRun {
    bool exited_zero = false;
    // Its last output lines, joined by "\n".
    std::string last_lines;
};

// Runs [java, "-jar", jar, "--install-client", game root] in the working
// folder and a process group of its own, with no input and its errors read
// and discarded, reporting its output line by line until the output ends,
// however long that takes while it prints. Once it has printed nothing on
// either stream for `silence` (or has not ended that long after closing
// them), it is ended with everything it started and counts as failed.
// "installer_failed" with the system's text when it cannot be started; "io"
// when waiting for it or ending it fails.
Result<InstallerRun> run_installer(const std::filesystem::path& java_exe,
                                   const std::filesystem::path& jar,
                                   const std::filesystem::path& game_root,
                                   const std::filesystem::path& working_dir,
                                   const download::ProgressCallback& progress,
                                   std::chrono::milliseconds silence = installer_silence_limit);

// One installer run for the target: "neoforge" reported, the installer
// fetched into the cache against its published digest (a cached one is
// checked the same way), the launcher profile file made when missing, the
// installer run, and the marker written once it exited with 0 and left the
// loader's version file. Otherwise (a silent one ended included)
// "installer_failed" with its last lines.
Result<void> install_neoforge(const download::Fetcher& fetch, std::string_view maven_base,
                              const LoaderTarget& target);

}  // namespace lkl::neoforge

#pragma once

// The installation in a process of its own (tests/programs/install_game.cpp)
// against an InstallWorld, for the tests that kill it, refuse its writes or
// fail its hosts; and what they check afterwards: which files are in place,
// what each download moved, whether anything half done passes for done.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/forked_child.h"
#include "support/install_world.h"
#include "support/loopback_server.h"
#include "support/sandbox.h"
#include "sync/state.h"

namespace lkl::install::testing {

using Download = test::InstallWorld::Download;

// Whether a line of the child's output begins with `prefix` ("io: ").
bool reports(const test::ChildEnd& end, const std::string& prefix);

// A row's name as a test name: letters and digits kept, the rest '_'.
std::string test_name(const char* name);

class InstallProcess : public ::testing::Test {
  protected:
    // Without `log_java`, the world's Java writes no log: a child under a
    // write limit must not die of its Java's log growing past it.
    explicit InstallProcess(bool log_java = true);

    // Starts one installation of the pack from `manifest` (the world's when
    // empty); its output ends with "installed" or the error's display form.
    std::unique_ptr<test::ForkedChild> start(const test::DiskRefusal& refusal = {},
                                             const std::string& manifest = {});
    test::ChildEnd run(const test::DiskRefusal& refusal = {}, const std::string& manifest = {});

    // The world's downloads and any a test publishes besides.
    std::vector<Download> downloads() const;
    // Publishes a new file of the pack and gives the manifest of the next
    // pack version, which lists it beside the others.
    std::string next_version_with(const std::string& path, const std::string& bytes);
    // Answers the download as the world publishes it again.
    static void serve_honestly(const Download& download);

    // How many of the download's bytes are stored where the next
    // installation keeps them: its whole size when the file (or, for the
    // runtime archive, the unpacked runtime) is in place, else what its part
    // file holds. Fails the test when anything stored is not the file's.
    std::size_t stored(const Download& download) const;
    // Body bytes the download's server sent for it since the logs were cleared.
    static std::size_t sent(const Download& download);

    // Nothing half done passes for done: every final file holds its right
    // bytes or is absent, the runtime is whole or absent, the loader counts
    // as installed only with every file the installer writes, and the pack
    // state is one of `states` whole (absent counting as the empty text).
    void expect_nothing_torn(const std::vector<std::string>& states) const;
    // The whole installation in place, the pack state that of `version`.
    void expect_installed(const std::string& version) const;
    std::string state_text(const std::string& version) const;
    std::string state_on_disk() const;

    std::size_t installer_runs() const;

    std::filesystem::path runtime_java() const;
    std::filesystem::path loader_marker() const;
    std::filesystem::path instance() const;

    test::Sandbox sandbox;
    std::filesystem::path java_log;
    std::filesystem::path installer_gate = sandbox.root() / "installer-gate";
    test::InstallWorld world;
    std::filesystem::path data = sandbox.data_dir();
    std::vector<Download> published;
    std::map<std::string, std::string> pack_files;

  private:
    int manifests_ = 0;
};

}  // namespace lkl::install::testing
